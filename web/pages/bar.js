// The title bar: draws what the app pushes through __kesaBar.set and moves, sizes and
// closes its own window through the app's bridge.
'use strict';
(() => {
  const body = document.body;
  const pill = document.getElementById('update');
  const pillText = document.getElementById('update-text');
  const maxButton = document.getElementById('max');
  let state = {};

  // One of the five window commands. Yields the answer, or null when there is no bridge
  // (the page opened outside the app) or the call fails or is refused; never throws.
  function call(command) {
    try {
      const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kesa;
      if (!bridge) return Promise.resolve(null);
      return Promise.resolve(bridge.postMessage(command)).then((answer) => answer ?? null, () => null);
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
  }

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
