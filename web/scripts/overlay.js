// The app's cards and toast over the site: sign-in cards, the update card and the toast,
// drawn from what the app pushes through window.__kesaApp.set, inside a closed shadow root
// so the site's styles can't reach them and its scripts can't find or press their buttons.
// The buttons ask the app for things through the app's own channel, which exists in this
// script's world only. The app runs this script, and every push into it, in a script world of
// its own where the engine has one: it sees the page's document but shares no object with the
// page's scripts. Where it has none (WebView2) the script runs before any of the page's, keeps
// every built-in it uses after that, takes only pushes that carry the run's push key, and asks
// by navigating to the paths the app catches with the one-use key the app gave for that request;
// the app refuses such a navigation without it.
'use strict';
(() => {
  const SITE = '__KESA_SITE_ORIGIN__';
  const SITE_HOST = '__KESA_SITE_HOST__';
  const PUSH_KEY = '__KESA_PUSH_KEY__';

  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const create = Object.create;
  const assign = Object.assign;
  const ownKeys = Object.keys;
  // Document-start scripts reach every frame of the view: game frames, the "www." host and
  // a second run in the same document must never get an overlay. Another top-level page of the
  // view still gets a global that takes nothing, so the app's pushes never reach its scripts.
  if (window.top !== window.self || '__kesaApp' in window) return;
  if (location.origin !== SITE) {
    define(window, '__kesaApp', { value: freeze({ set() {} }), enumerable: false, writable: false, configurable: false });
    return;
  }

  // Taken before any script of the page runs, so that even where this runs among the page's
  // own scripts, a page that replaces these later never gets hold of a node or an event
  // inside the closed shadow root.
  const uncurry = (fn) => Function.prototype.call.bind(fn);
  const accessor = (proto, name, kind) => uncurry(Object.getOwnPropertyDescriptor(proto, name)[kind]);
  const createElement = uncurry(Document.prototype.createElement);
  const attachShadow = uncurry(Element.prototype.attachShadow);
  const closest = uncurry(Element.prototype.closest);
  const getAttribute = uncurry(Element.prototype.getAttribute);
  const querySelector = uncurry(Element.prototype.querySelector);
  const setInnerHTML = accessor(Element.prototype, 'innerHTML', 'set');
  const setRootHTML = accessor(ShadowRoot.prototype, 'innerHTML', 'set');
  const setSheets = accessor(ShadowRoot.prototype, 'adoptedStyleSheets', 'set');
  const firstChildOf = accessor(DocumentFragment.prototype, 'firstElementChild', 'get');
  const focus = uncurry(HTMLElement.prototype.focus);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const targetOf = accessor(Event.prototype, 'target', 'get');
  const keyOf = accessor(KeyboardEvent.prototype, 'key', 'get');
  const stopPropagation = uncurry(Event.prototype.stopPropagation);
  const stopImmediatePropagation = uncurry(Event.prototype.stopImmediatePropagation);
  const preventDefault = uncurry(Event.prototype.preventDefault);
  const setAttribute = uncurry(Element.prototype.setAttribute);
  const removeAttribute = uncurry(Element.prototype.removeAttribute);
  const linkHref = accessor(HTMLAnchorElement.prototype, 'href', 'get');
  const hasAttribute = uncurry(Element.prototype.hasAttribute);
  const firstElementOf = accessor(Element.prototype, 'firstElementChild', 'get');
  const nextElementOf = accessor(Element.prototype, 'nextElementSibling', 'get');
  const querySelectorAll = uncurry(Element.prototype.querySelectorAll);
  const pageFocused = accessor(Document.prototype, 'activeElement', 'get');
  const rootFocused = accessor(ShadowRoot.prototype, 'activeElement', 'get');
  const isConnected = accessor(Node.prototype, 'isConnected', 'get');
  const shiftOf = accessor(KeyboardEvent.prototype, 'shiftKey', 'get');
  const codeOf = accessor(KeyboardEvent.prototype, 'code', 'get');
  const countOf = accessor(NodeList.prototype, 'length', 'get');
  const showPopover = typeof HTMLElement.prototype.showPopover === 'function' ? uncurry(HTMLElement.prototype.showPopover) : null;
  const hidePopover = typeof HTMLElement.prototype.hidePopover === 'function' ? uncurry(HTMLElement.prototype.hidePopover) : null;
  const matches = uncurry(Element.prototype.matches);
  const appendChild = uncurry(Node.prototype.appendChild);
  const parentOf = accessor(Node.prototype, 'parentNode', 'get');
  const nextOf = accessor(Node.prototype, 'nextSibling', 'get');
  const observe = uncurry(MutationObserver.prototype.observe);
  const disconnect = uncurry(MutationObserver.prototype.disconnect);
  const replaceSync = uncurry(CSSStyleSheet.prototype.replaceSync);
  const styleOf = uncurry(window.getComputedStyle);
  const inlineOf = accessor(HTMLElement.prototype, 'style', 'get');
  const propertyOf = uncurry(CSSStyleDeclaration.prototype.getPropertyValue);
  const priorityOf = uncurry(CSSStyleDeclaration.prototype.getPropertyPriority);
  const setProperty = uncurry(CSSStyleDeclaration.prototype.setProperty);
  const removeProperty = uncurry(CSSStyleDeclaration.prototype.removeProperty);
  const Resizes = ResizeObserver;
  const watchSize = uncurry(ResizeObserver.prototype.observe);
  const StyleSheet = CSSStyleSheet;
  const stringify = JSON.stringify;
  const here = location;
  const setHref = uncurry(Object.getOwnPropertyDescriptor(location, 'href').set);
  // Objects the page's changes to Object.prototype can't reach (a getter there would be handed
  // the object that holds a button's request).
  const bare = (fields) => assign(create(null), fields);

  // Only this world has it: the page's scripts and every frame lack window.webkit here.
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kesaApp;
  // Without the channel the app says here how to ask: "request" (the app claims a request to the
  // caught path before it leaves; a navigation would run the page's beforeunload first, and its
  // "Leave site?" dialog loses the press), or, left as it is, a navigation.
  const ASK_BY = '__KESA_ASK_BY__';
  const fetchNow = typeof window.fetch === 'function' ? uncurry(window.fetch) : null;
  const settle = uncurry(Promise.prototype.then);
  const ignore = () => {};
  // The keys of the requests the cards now offer, by request, as the app last pushed them.
  let keys = create(null);
  const send = (request) => {
    if (channel) {
      channel.postMessage(request);
      return;
    }
    const key = keys[request];
    if (typeof key !== 'string') return;
    const address = SITE + '/app/' + request + '?kesa-key=' + key;
    if (ASK_BY === 'request' && fetchNow) {
      // The full address as the referrer, whatever the page's policy: the app takes it from the
      // top page only.
      settle(fetchNow(window, address, bare({ cache: 'no-store', credentials: 'omit', referrerPolicy: 'unsafe-url' })),
        ignore, ignore);
      return;
    }
    setHref(here, address);
  };

  // Important, so that no rule of the page on the element wins, nor anything it would
  // inherit from the page.
  const CSS = `
:host { all: initial !important; }
:host::before, :host::after { content: none !important; display: none !important; }
* { box-sizing: border-box; }
.layer {
  --bg: #131418; --bg2: #17181d; --line: #24262c; --muted: #9a9ea8;
  --lime: #c6f23a; --ink: #10140a; --text: #c3c6cd;
  position: fixed; inset: 0; z-index: 2147483647; pointer-events: none;
  font: 400 15px/1.45 'Instrument Sans', 'Segoe UI', system-ui, sans-serif;
  color: #fff; text-align: left;
}
.scrim {
  position: absolute; inset: 0; pointer-events: auto;
  background: rgba(5, 6, 8, 0.62); animation: fade 0.18s ease-out;
}
.card {
  position: absolute; pointer-events: auto; padding: 22px;
  border: 1px solid var(--line); border-radius: 18px; background: var(--bg);
  box-shadow: 0 24px 60px rgba(0, 0, 0, 0.55);
}
.center {
  inset: 0; margin: auto; height: fit-content; width: min(400px, calc(100vw - 32px));
  max-height: calc(100vh - 32px); overflow: auto; outline: none;
  text-align: center; animation: pop 0.22s cubic-bezier(.2, 1.2, .4, 1);
}
.corner {
  left: 16px; bottom: 16px; width: min(340px, calc(100vw - 32px)); padding: 18px;
  animation: rise 0.22s cubic-bezier(.2, 1.2, .4, 1);
}
.icon {
  display: grid; place-items: center; width: 52px; height: 52px; margin: 0 auto 12px;
  border: 1px solid var(--line); border-radius: 16px; background: var(--bg2); color: var(--lime);
}
.icon svg { display: block; width: 26px; height: 26px; }
.corner .icon { width: 40px; height: 40px; margin: 0 0 10px; border-radius: 12px; }
.corner .icon svg { width: 21px; height: 21px; }
h2 { margin: 0 0 6px; font-size: 19px; font-weight: 700; line-height: 1.3; color: #fff; }
.corner h2 { font-size: 17px; }
p { margin: 0; color: var(--text); }
.small { margin-top: 8px; font-size: 13px; color: var(--muted); }
.dots { display: flex; justify-content: center; gap: 6px; margin-top: 16px; }
.dots i {
  width: 8px; height: 8px; border-radius: 50%; background: var(--lime);
  animation: pulse 1.2s ease-in-out infinite;
}
.dots i:nth-child(2) { animation-delay: 0.15s; }
.dots i:nth-child(3) { animation-delay: 0.3s; }
.bar {
  position: relative; overflow: hidden; height: 6px; margin-top: 14px;
  border-radius: 3px; background: var(--bg2);
}
.bar i {
  position: absolute; top: 0; bottom: 0; left: 0; width: 40%; border-radius: 3px;
  background: var(--lime); animation: slide 1.1s ease-in-out infinite;
}
.row { display: flex; flex-direction: column; gap: 10px; margin-top: 18px; }
.corner .row { flex-direction: row; }
.corner .row button { flex: 1 1 0; min-width: 0; }
button {
  height: 44px; margin: 0; padding: 0 18px; border-radius: 12px;
  font-family: inherit; font-size: 15px; font-weight: 700; line-height: 1;
  cursor: pointer; outline: none;
}
button:focus-visible { outline: 2px solid var(--lime); outline-offset: 2px; }
.main { border: 0; background: var(--lime); color: var(--ink); }
.main:hover { filter: brightness(1.07); }
.ghost { border: 1px solid rgba(255, 255, 255, 0.4); background: transparent; color: #fff; font-weight: 600; }
.ghost:hover { background: rgba(255, 255, 255, 0.06); }
.toast {
  position: absolute; top: 16px; left: 0; right: 0; margin: 0 auto;
  width: max-content; max-width: calc(100vw - 32px); padding: 10px 18px;
  overflow: hidden; white-space: nowrap; text-overflow: ellipsis;
  border: 1px solid var(--line); border-radius: 999px; background: rgba(19, 20, 24, 0.96);
  color: #fff; font-size: 14.5px; font-weight: 600;
  box-shadow: 0 12px 30px rgba(0, 0, 0, 0.45); animation: drop 0.22s ease-out;
}
@keyframes fade { from { opacity: 0; } }
@keyframes pop { from { opacity: 0; transform: translateY(4%); } }
@keyframes rise { from { opacity: 0; transform: translateY(12px); } }
@keyframes drop { from { opacity: 0; transform: translateY(-8px); } }
@keyframes pulse {
  0%, 100% { opacity: 0.25; transform: scale(0.8); }
  40% { opacity: 1; transform: scale(1); }
}
@keyframes slide { from { transform: translateX(-100%); } to { transform: translateX(260%); } }
@media (prefers-reduced-motion: reduce) {
  *, *::before, *::after { animation: none !important; transition: none !important; }
}`;

  const svg = (width, shapes) =>
    `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="${width}" ` +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${shapes}</svg>`;

  const ICON = Object.assign(Object.create(null), {
    browser: svg(1.9, '<rect x="3" y="4" width="18" height="16" rx="3"/><path d="M3 9h18M6.5 6.5h.01M9 14.5h6.5M13 12l2.5 2.5-2.5 2.5"/>'),
    offline: svg(1.9, '<path d="M2 9.2a14.5 14.5 0 0 1 20 0M5.3 12.6a9.5 9.5 0 0 1 13.4 0M8.6 16a4.8 4.8 0 0 1 6.8 0M12 19.6h.01M3.5 3.5l17 17"/>'),
    clock: svg(1.9, '<circle cx="12" cy="12" r="9"/><path d="M12 6.5V12l3.9 2.25"/>'),
    update: svg(2, '<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>'),
  });

  const ask = (action) => send('native/' + action);
  const again = () => send('signin');
  const cancel = ['ghost', 'Cancel', () => ask('signin-cancel')];
  const close = ['ghost', 'Close', () => ask('signin-cancel')];
  const tryAgain = ['main', 'Try again', again];

  // A null prototype, so a text like "toString" names no card.
  const SIGNIN = bare({
    starting: bare({ icon: 'browser', title: 'Opening your browser', text: 'One moment.', dots: true, buttons: [cancel] }),
    waiting: bare({
      icon: 'browser', title: 'Finish in your browser',
      text: 'Your web browser opened Kesa. Sign in there, then press Open Kesa app.',
      dots: true, buttons: [['ghost', 'Open the browser again', () => ask('signin-again')], cancel],
    }),
    offline: bare({ icon: 'offline', title: "Can't reach Kesa", text: 'Check your internet connection, then try again.', buttons: [tryAgain, close] }),
    expired: bare({ icon: 'clock', title: 'Signing in ran out of time', text: 'Press Try again to start over.', buttons: [tryAgain, close] }),
  });

  // By hand, character by character: the page may have replaced String, replace and RegExp.
  const ENTITY = bare({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' });
  const esc = (value) => {
    const text = typeof value === 'string' ? value : typeof value === 'number' ? '' + value : '';
    let out = '';
    for (let i = 0; i < text.length; i++) out += ENTITY[text[i]] ?? text[i];
    return out;
  };

  let view = {};
  let shown = '';
  let host = null;
  let root = null;
  let layer = null;
  let sheet = null;
  let waiting = false;
  // The requests of the buttons drawn last, by their data-i.
  let requests = create(null);
  let drawnButtons = 0;

  function mount() {
    if (!sheet) {
      sheet = new StyleSheet();
      replaceSync(sheet, CSS);
      fitting = new StyleSheet();
    }
    // A built-in element: a page can define a custom element of any hyphenated name first and
    // reach the shadow root through its internals, but it cannot define this one.
    host = createElement(document, 'div');
    setAttribute(host, 'popover', 'manual');
    root = attachShadow(host, bare({ mode: 'closed' }));
    setSheets(root, [sheet, fitting]);
    setRootHTML(root, '<div class="layer"></div>');
    layer = firstChildOf(root);
    watchSize(resized, layer);
    listen(root, 'keydown', onKey, true);
    // Again on the window, as the first of its listeners since the page's document.open().
    listen(window, 'keydown', onWindowKey, true);
    listen(window, 'click', onLinkClick, true);
    listen(root, 'click', (event) => {
      // Only a user's press: a page that got hold of a button still can't press it.
      if (event.isTrusted !== true) return;
      let button = null;
      try {
        button = closest(targetOf(event), 'button');
      } catch {
        return;
      }
      if (!button) return;
      stopPropagation(event);
      const run = requests[getAttribute(button, 'data-i')];
      if (run) run();
    });
    listen(host, 'toggle', () => {
      if (host && !matches(host, ':popover-open')) place();
    });
    place();
  }

  // The host stays where the app put it, as the last child of the root element, and on top of
  // whatever the page put in the top layer before it. A page that keeps moving it back gets a
  // rest between rounds rather than a loop that stalls it.
  let moves = 0;
  let counting = false;
  let rest = 0;
  function place() {
    if (!host || rest) return;
    if (moves++ > 20) {
      rest = setTimeout(() => { rest = 0; moves = 0; place(); }, 250);
      return;
    }
    // Observers run one after another without a task between them; a task ends the round.
    if (!counting) {
      counting = true;
      setTimeout(() => { counting = false; moves = 0; }, 0);
    }
    const top = document.documentElement;
    if (!top) return;
    disconnect(watcher);
    disconnect(rootWatcher);
    if (parentOf(host) !== top || nextOf(host)) appendChild(top, host);
    shield(top);
    fit();
    raise();
    observe(rootWatcher, top, { attributes: true, attributeFilter: ['style', 'inert'] });
    observe(watcher, document, { childList: true });
    observe(watcher, top, { childList: true });
    observe(watcher, host, { attributes: true });
    // A dialog opened as a modal sets its open attribute.
    observe(watcher, top, { subtree: true, attributes: true, attributeFilter: ['open'] });
  }

  function raise() {
    if (!showPopover) return;
    try {
      if (matches(host, ':popover-open')) hidePopover(host);
      showPopover(host);
    } catch {
      // Not in the document at this moment; the next placing shows it.
    }
  }

  // The host takes the root's zoom, which the engine multiplies down the tree: it asks for the
  // inverse, so the cards keep the size the user's own zoom gives them.
  let fitting = null;
  let fitted = 1;
  function fit() {
    const top = document.documentElement;
    if (!host || !top) return;
    const zoom = +propertyOf(styleOf(window, top), 'zoom');
    const undo = zoom > 0 && zoom !== 1 ? 1 / zoom : 1;
    if (undo === fitted) return;
    fitted = undo;
    replaceSync(fitting, undo === 1 ? '' : ':host { zoom: ' + undo + ' !important; }');
  }
  // The layer's own size changes with the zoom it is under, however the page changed it.
  const resized = new Resizes(() => fit());

  // What the root passes on even to the top layer: its inertness, its filter, and the skipping
  // of its content. While the cards show, the root is neither inert nor drawn with either,
  // through its own style attribute, which no rule of the page outranks, and with no
  // transition to delay it. The page gets its own back once the cards go.
  const SHIELD = [['filter', 'none'], ['content-visibility', 'visible'], ['transition', 'none']];
  let shielded = null;
  let shieldedRoot = null;
  function shield(top) {
    if (shieldedRoot !== top) release();
    if (!shielded) shielded = create(null);
    if (hasAttribute(top, 'inert')) {
      shielded.inert = true;
      removeAttribute(top, 'inert');
    }
    const inline = inlineOf(top);
    for (let i = 0; i < SHIELD.length; i++) {
      const name = SHIELD[i][0];
      const value = SHIELD[i][1];
      const was = propertyOf(inline, name);
      const priority = priorityOf(inline, name);
      if (was === value && priority === 'important') continue;
      if (!(name in shielded)) shielded[name] = [was, priority];
      setProperty(inline, name, value, 'important');
    }
    shieldedRoot = top;
  }
  function release() {
    const top = shieldedRoot;
    const kept = shielded;
    shielded = shieldedRoot = null;
    disconnect(rootWatcher);
    if (!top || !kept) return;
    if (kept.inert) setAttribute(top, 'inert', '');
    const inline = inlineOf(top);
    for (let i = 0; i < SHIELD.length; i++) {
      const name = SHIELD[i][0];
      if (!(name in kept)) continue;
      if (kept[name][0] === '') {
        removeProperty(inline, name);
      } else {
        setProperty(inline, name, kept[name][0], kept[name][1]);
      }
    }
  }
  // The root's own style and inertness, changed by the page while the cards show.
  const rootWatcher = new MutationObserver(() => { if (host) place(); });

  const watcher = new MutationObserver((records) => {
    if (!host) return;
    for (const r of records) {
      if (r.target === host && r.attributeName !== null) {
        if (r.attributeName !== 'popover') removeAttribute(host, r.attributeName);
      }
    }
    if (getAttribute(host, 'popover') !== 'manual') setAttribute(host, 'popover', 'manual');
    if (host.isConnected) {
      place();
    } else {
      // Taken out of the document (document.open() also strips its listeners): a fresh one.
      disconnect(watcher);
      host = root = layer = null;
      shown = '';
      draw();
    }
  });
  // A popover, a modal dialog or full screen of the page's, shown after the cards: the cards go
  // on top again.
  listen(document, 'toggle', (event) => {
    if (host && targetOf(event) !== host && event.newState === 'open') place();
  }, true);
  listen(document, 'fullscreenchange', () => { if (host) place(); }, true);

  // The site's own links to the caught paths, pressed by the user in the page: the app refuses
  // such navigations (a frame of another host could ask for them as well), so a real click on
  // one goes by the channel. Script-made clicks are not trusted and do nothing here.
  function caught(address) {
    let url;
    try {
      url = new URL(address);
    } catch {
      return null;
    }
    const site = url.hostname === SITE_HOST || url.hostname === 'www.' + SITE_HOST;
    if (!site || (url.protocol !== 'https:' && url.protocol !== 'http:')) return null;
    const path = url.pathname;
    if (path === '/app/signin' || path.startsWith('/app/signin/')) return 'signin';
    if (path.startsWith('/app/native/')) return path.slice('/app/'.length);
    return null;
  }
  function onLinkClick(event) {
    if (event.isTrusted !== true) return;
    let link = null;
    try {
      link = closest(targetOf(event), 'a[href]');
    } catch {
      return;
    }
    const request = link ? caught(linkHref(link)) : null;
    if (!request) return;
    preventDefault(event);
    send(request);
  }
  listen(window, 'click', onLinkClick, true);

  function card(place, c, extra = '') {
    // The sign-in card is a modal dialog the focus can rest on; a corner card tells.
    const role = place === 'center' ? 'role="dialog" aria-modal="true" tabindex="-1"' : 'role="status"';
    let html = `<div class="card ${place}" ${role} aria-label="${esc(c.title)}" data-key="${place}"${extra}>` +
      `<div class="icon">${ICON[c.icon]}</div><h2>${esc(c.title)}</h2><p>${esc(c.text)}</p>`;
    const small = esc(c.small);
    if (small) html += `<p class="small">${small}</p>`;
    if (c.dots) html += '<div class="dots" aria-hidden="true"><i></i><i></i><i></i></div>';
    if (c.bar) html += '<div class="bar" aria-hidden="true"><i></i></div>';
    const buttons = c.buttons;
    if (buttons.length) {
      html += '<div class="row">';
      // Indexes, not an iterator: the page may have replaced the arrays' own.
      for (let i = 0; i < buttons.length; i++) {
        const button = buttons[i];
        html += `<button type="button" class="${button[0]}" data-i="${drawnButtons}" data-key="${place}-${i}">${esc(button[1])}</button>`;
        requests[drawnButtons++] = button[2];
      }
      html += '</div>';
    }
    return html + '</div>';
  }

  function updateCard(u) {
    if (u.busy) {
      return bare({ icon: 'update', title: 'Updating Kesa', text: 'Kesa closes and opens again in a moment.', bar: true, buttons: [] });
    }
    if (u.manual) {
      return bare({
        icon: 'update', title: `Kesa ${u.version ?? ''} is out`,
        text: `Get it from ${SITE_HOST}. Keep Kesa in your Applications folder and it updates by itself.`,
        small: u.notes, buttons: [['main', 'Get it', () => ask('update-get')], ['ghost', 'Later', () => ask('update-later')]],
      });
    }
    return bare({
      icon: 'update', title: 'Update ready',
      text: `Kesa ${u.version ?? ''} is ready. Update now, or it updates by itself when you close Kesa.`,
      small: u.notes, buttons: [['main', 'Update now', () => ask('update-now')], ['ghost', 'Later', () => ask('update-later')]],
    });
  }

  // The sign-in dialog is modal for its life: the page behind it is inert (only what this made
  // so, and never the overlay's own host), and the focus goes back where it was as it closes.
  let dialog = '';
  let focusedBefore = null;
  let madeInert = [];

  function openDialog(name) {
    if (!dialog) {
      const before = pageFocused(document);
      focusedBefore = before !== host ? before : null;
      const top = document.documentElement;
      for (let el = top ? firstElementOf(top) : null; el; el = nextElementOf(el)) {
        if (el === host || hasAttribute(el, 'inert')) continue;
        setAttribute(el, 'inert', '');
        madeInert[madeInert.length] = el;
      }
    }
    dialog = name;
    // The card itself while it only waits; else its main button.
    const box = querySelector(layer, '.center');
    const target = querySelector(box, '.main') || box;
    focus(target, { preventScroll: true });
  }

  function closeDialog() {
    dialog = '';
    const made = madeInert;
    madeInert = [];
    for (let i = 0; i < made.length; i++) removeAttribute(made[i], 'inert');
    const before = focusedBefore;
    focusedBefore = null;
    if (before && isConnected(before)) {
      try {
        focus(before, { preventScroll: true });
      } catch {
        // Not an element that takes the focus (the page's body, an SVG node).
      }
    }
  }

  // Tab and Shift+Tab go round the dialog's buttons, from wherever the focus is.
  function tabInDialog(back) {
    const box = querySelector(layer, '.center');
    if (!box) return;
    const buttons = querySelectorAll(box, 'button');
    const n = countOf(buttons);
    if (n === 0) {
      focus(box, { preventScroll: true });
      return;
    }
    const at = root ? rootFocused(root) : null;
    let i = -1;
    for (let k = 0; k < n; k++) if (buttons[k] === at) i = k;
    const next = back ? (i <= 0 ? n - 1 : i - 1) : (i < 0 || i === n - 1 ? 0 : i + 1);
    focus(buttons[next], { preventScroll: true });
  }

  function render() {
    const text = stringify(view);
    if (text === shown && host && host.isConnected) return;
    shown = text;
    const signin = typeof view.signin === 'string' ? SIGNIN[view.signin] : undefined;
    if (!signin && dialog) closeDialog();
    if (!view.signin && !view.update && !view.toast) {
      const gone = host;
      host = root = layer = null;
      disconnect(watcher);
      release();
      if (gone) gone.remove();
      return;
    }
    if (!host || !host.isConnected) mount();
    // Every push draws the layer anew: the control that had the focus keeps it.
    const had = root ? rootFocused(root) : null;
    const kept = had ? getAttribute(had, 'data-key') : null;
    requests = create(null);
    drawnButtons = 0;
    let html = '';
    // A corner card stays under the dialog's scrim, out of the keyboard's way.
    if (view.update) html += card('corner', updateCard(view.update), signin ? ' inert' : '');
    if (signin) html += '<div class="scrim"></div>' + card('center', signin);
    if (view.toast) html += `<div class="toast" role="status">${esc(view.toast)}</div>`;
    setInnerHTML(layer, html);
    if (signin && view.signin !== dialog) {
      openDialog(view.signin);
    } else if (kept) {
      const again = querySelector(layer, `[data-key="${kept}"]`);
      if (again) focus(again, { preventScroll: true });
    }
  }

  function draw() {
    if (document.documentElement) {
      render();
    } else if (!waiting) {
      // A push as the page starts: draw once the document has its content.
      waiting = true;
      listen(document, 'DOMContentLoaded', () => {
        waiting = false;
        render();
      }, { once: true });
    }
  }

  // A key pressed inside the overlay never reaches the page. Only a key the user pressed
  // acts: the page can aim a made-up event at the host element, but not make it trusted.
  // WebKitGTK names Shift+Tab by its key code only.
  const isTab = (event) => keyOf(event) === 'Tab' || codeOf(event) === 'Tab';

  function onKey(event) {
    stopImmediatePropagation(event);
    if (event.isTrusted !== true) return;
    const key = keyOf(event);
    if (key === 'Escape' && view.signin) {
      preventDefault(event);
      ask('signin-cancel');
    } else if (isTab(event) && dialog && layer) {
      preventDefault(event);
      tabInDialog(shiftOf(event));
    }
  }
  // The first listener on the window, so the page's own never see such keys (they would see
  // them aimed at the host element). The page's document.open() removes every listener of
  // the window: the shadow root's own listener still takes the keys, and the next drawing
  // adds this one again.
  function onWindowKey(event) {
    if (!host) return;
    // While the dialog is open, its Escape and Tab hold wherever the focus has got to.
    const modal = dialog && event.isTrusted === true && (keyOf(event) === 'Escape' || isTab(event));
    if (targetOf(event) === host || modal) onKey(event);
  }
  listen(window, 'keydown', onWindowKey, true);

  // The page's own notification requests, marked by the app's script in the page's world,
  // told to the app before the engine's request arrives (frames of other origins can't mark).
  listen(document, 'kesa-notification-asked', () => { if (channel) channel.postMessage('notification-asked'); }, true);

  // The app's pushes carry a seal: the run's push key, and the keys of the requests the cards
  // offer. A call without the push key (the page's own) changes nothing.
  const app = freeze({
    set(next, seal) {
      if (seal === null || typeof seal !== 'object' || PUSH_KEY.length < 32 || seal.key !== PUSH_KEY) return;
      const given = seal.requests;
      keys = create(null);
      if (given !== null && typeof given === 'object') {
        const names = ownKeys(given);
        for (let i = 0; i < names.length; i++) {
          if (typeof given[names[i]] === 'string') keys[names[i]] = given[names[i]];
        }
      }
      view = next !== null && typeof next === 'object' ? next : {};
      draw();
    },
  });
  define(window, '__kesaApp', { value: app, enumerable: false, writable: false, configurable: false });
})();
