// The title bar: draws what the app pushes through __kesaBar.set and moves, sizes and
// closes its own window through the app's bridge (a script message handler on WebKit, web
// messages on WebView2).
'use strict';
(() => {
  const body = document.body;
  const pill = document.getElementById('update');
  const pillText = document.getElementById('update-text');
  const maxButton = document.getElementById('max');
  let state = {};

  // One of the window commands. Yields the answer, or null when there is no bridge
  // (the page opened outside the app) or the call fails or is refused; never throws.
  // WebKit's handler answers each call itself; WebView2's web messages answer by id.
  const webview = window.chrome && window.chrome.webview;
  const pending = new Map();
  let lastId = 0;
  if (webview && !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kesa)) {
    webview.addEventListener('message', (event) => {
      const reply = event.data;
      const done = reply !== null && typeof reply === 'object' ? pending.get(reply.id) : undefined;
      if (!done) return;
      pending.delete(reply.id);
      done(typeof reply.answer === 'boolean' ? reply.answer : null);
    });
  }
  function call(command) {
    try {
      const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kesa;
      if (bridge) return Promise.resolve(bridge.postMessage(command)).then((answer) => answer ?? null, () => null);
      if (!webview) return Promise.resolve(null);
      const id = ++lastId;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        webview.postMessage({ id, command });
      });
    } catch {
      return Promise.resolve(null);
    }
  }

  function showMax(max) {
    body.classList.toggle('max', max);
    const label = max ? 'Restore' : 'Maximize';
    maxButton.setAttribute('aria-label', label);
    maxButton.title = label;
  }

  function set(next) {
    state = next !== null && typeof next === 'object' ? { ...next } : {};
    showMax(Boolean(state.max));
    body.classList.toggle('inactive', Boolean(state.inactive));
    const version = typeof state.update === 'string' ? state.update : '';
    pill.hidden = version === '';
    body.classList.toggle('busy', version !== '' && Boolean(state.busy));
    pillText.textContent = state.busy ? 'Restarting\u2026' : 'Restart to update';
    pill.title = version ? 'Kesa ' + version + ' is ready' : '';
    publishDragAreas();
  }

  // Where a press moves the window: the strip less its buttons, told to the app whenever
  // that changes, so the app starts the move from the press itself.
  let published = '';
  function publishDragAreas() {
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const spans = [...document.querySelectorAll('button')]
      .filter((b) => !b.hidden)
      .map((b) => b.getBoundingClientRect())
      .filter((r) => r.width > 0)
      .sort((a, b) => a.left - b.left);
    const areas = [];
    let x = 0;
    for (const r of spans) {
      if (r.left > x) areas.push([x, 0, r.left - x, height]);
      x = Math.max(x, r.right);
    }
    if (width > x) areas.push([x, 0, width - x, height]);
    const text = JSON.stringify(areas.map((a) => a.map((v) => Math.round(v))));
    if (text === published) return;
    published = text;
    call('set_drag_areas ' + text);
  }
  new ResizeObserver(publishDragAreas).observe(document.body);

  Object.defineProperty(window, '__kesaBar', { value: Object.freeze({ set }) });

  // A press on the strip, the mark or the name moves the window; two maximise or restore it.
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || target.closest('button')) return;
    event.preventDefault();
    if (event.detail === 2) call('toggle_maximize');
    else if (event.detail === 1) call('start_dragging');
  });

  document.getElementById('min').addEventListener('click', () => call('minimize'));
  maxButton.addEventListener('click', () => call('toggle_maximize'));
  document.getElementById('close').addEventListener('click', () => call('close'));

  pill.addEventListener('click', () => {
    if (state.busy) return;
    set({ ...state, busy: true });
    // The app catches this navigation before it loads.
    location.assign('/native/update-now');
  });

  document.addEventListener('contextmenu', (event) => event.preventDefault());

  call('is_maximized').then((max) => {
    if (typeof max !== 'boolean') return;
    state = { ...state, max };
    showMax(max);
  });
})();
