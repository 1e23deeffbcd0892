// The card overlay on the site's pages: where it runs, its global, what each payload draws,
// the requests its buttons make, keys and clicks, and that the page can't reach inside it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PUSH_KEY, openPage, screenshot, setUp } from './harness.mjs';

let server;
let browser;
setUp((s, b) => {
  server = s;
  browser = b;
  // A games page with a full-page button under everything, counting the clicks it gets.
  server.sitePage('/board', `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Board</title></head>
<body style="margin:0;background:#1d2330;font:16px sans-serif;color:#fff">
<button id="under" style="position:fixed;inset:0;opacity:0">under</button>
<div style="display:grid;grid-template-columns:repeat(4,1fr);gap:16px;padding:72px 24px;pointer-events:none">
${['#e85d4a', '#3f7de8', '#f2b33d', '#5cc98a', '#a66cf0', '#e8739f', '#47c1d6', '#8d9db6']
    .map((c, i) => `<div style="height:200px;border-radius:14px;background:${c};display:grid;place-items:center">Game ${i + 1}</div>`).join('')}
</div>
<script>
  window.__under = 0;
  window.__pageKeys = [];
  window.__pageClicks = 0;
  document.getElementById('under').addEventListener('click', () => window.__under++);
  addEventListener('keydown', (e) => window.__pageKeys.push('window ' + e.key), true);
  document.addEventListener('keydown', (e) => window.__pageKeys.push('document ' + e.key));
  document.addEventListener('click', () => window.__pageClicks++);
</script></body></html>`);
  server.sitePage('/with-frame', '<!doctype html><title>Frame</title><iframe src="/inner"></iframe>');
});

// A site page with the overlay added as the app adds it, at the start of every document.
// With `spy`, the test (not the page) keeps the overlay's shadow roots in __roots so it can
// look inside them. `early` runs right after the overlay, before the document has content.
// `askBy` is what the app writes over the overlay's mark for how it asks without a channel.
async function openSite(url, { spy = true, early, reducedMotion, askBy } = {}) {
  const page = await openPage(browser, { reducedMotion });
  if (spy) {
    await page.addInitScript(() => {
      const attach = Element.prototype.attachShadow;
      window.__roots = [];
      Element.prototype.attachShadow = function (init) {
        const root = attach.call(this, init);
        window.__roots.push(root);
        return root;
      };
    });
  }
  const overlay = server.overlay();
  await page.addInitScript({ content: askBy ? overlay.replace('__KESA_ASK_BY__', askBy) : overlay });
  if (early) await page.addInitScript(early);
  await page.goto(url);
  return page;
}

// Pushed as the app pushes: with the run's push key, and a key for every request, which the
// overlay's navigation for that request carries.
const REQUESTS = ['signin', 'native/signin-cancel', 'native/signin-again', 'native/update-now', 'native/update-later', 'native/update-get'];
const SEAL = { key: PUSH_KEY, requests: Object.fromEntries(REQUESTS.map((r) => [r, `key-${r.replace('/', '-')}`])) };
const set = (page, view) => page.evaluate(([view, seal]) => window.__kesaApp.set(view, seal), [view, SEAL]);
// Where the overlay's request for a caught path goes.
const keyed = (path) => server.site(`${path}?kesa-key=key-${path.slice('/app/'.length).replace('/', '-')}`);

// Screenshots skip the screenshot tool's own animation handling, which can't see into a
// closed shadow root: the cards' entrances are finished by hand instead.
async function picture(page, name) {
  await page.evaluate(() => {
    for (const animation of window.__roots.at(-1).getAnimations()) {
      if (animation.effect.getComputedTiming().iterations !== Infinity) animation.finish();
    }
  });
  await screenshot(page, `overlay-${name}`);
}

// What the overlay shows, read through the test's own handle on its shadow root.
function drawn(page) {
  return page.evaluate(() => {
    const root = window.__roots.at(-1);
    const host = root?.host;
    if (!host || !host.isConnected) return null;
    const layer = root.querySelector('.layer');
    const text = (el) => el?.textContent ?? null;
    return {
      last: document.documentElement.lastElementChild === host,
      scrim: Boolean(layer.querySelector('.scrim')),
      cards: [...layer.querySelectorAll('.card')].map((card) => ({
        place: card.classList.contains('center') ? 'center' : 'corner',
        role: card.getAttribute('role'),
        label: card.getAttribute('aria-label'),
        title: text(card.querySelector('h2')),
        text: text(card.querySelector('p')),
        small: text(card.querySelector('.small')),
        dots: Boolean(card.querySelector('.dots')),
        bar: Boolean(card.querySelector('.bar')),
        buttons: [...card.querySelectorAll('button')].map((b) => `${b.className}: ${b.textContent}`),
      })),
      toast: text(layer.querySelector('.toast')),
      // A focused card by its name, a focused button by its text.
      focused: root.activeElement?.classList.contains('card') ? `card: ${root.activeElement.getAttribute('aria-label')}`
        : text(root.activeElement),
    };
  });
}

const VIEW = { signin: null, update: null, toast: null };
const signin = (name) => ({ ...VIEW, signin: name });
const update = (fields) => ({ ...VIEW, update: { version: '0.3.5', notes: 'Faster start, fewer stalls.', busy: false, manual: false, ...fields } });

describe('cards', () => {
  const card = (place, title, text, extra) => ({
    place, role: place === 'center' ? 'dialog' : 'status', label: title, title, text, small: null, dots: false, bar: false, ...extra,
  });
  // name, payload, the card drawn, the focused button, and where each button asks to go.
  const cases = [
    ['signin-starting', signin('starting'),
      card('center', 'Opening your browser', 'One moment.', { dots: true, buttons: ['ghost: Cancel'] }),
      'card: Opening your browser', ['/app/native/signin-cancel']],
    ['signin-waiting', signin('waiting'),
      card('center', 'Finish in your browser', 'Your web browser opened Kesa. Sign in there, then press Open Kesa app.',
        { dots: true, buttons: ['ghost: Open the browser again', 'ghost: Cancel'] }),
      'card: Finish in your browser', ['/app/native/signin-again', '/app/native/signin-cancel']],
    ['signin-offline', signin('offline'),
      card('center', "Can't reach Kesa", 'Check your internet connection, then try again.', { buttons: ['main: Try again', 'ghost: Close'] }),
      'Try again', ['/app/signin', '/app/native/signin-cancel']],
    ['signin-expired', signin('expired'),
      card('center', 'Signing in ran out of time', 'Press Try again to start over.', { buttons: ['main: Try again', 'ghost: Close'] }),
      'Try again', ['/app/signin', '/app/native/signin-cancel']],
    ['update-ready', update({}),
      card('corner', 'Update ready', 'Kesa 0.3.5 is ready. Update now, or it updates by itself when you close Kesa.',
        { small: 'Faster start, fewer stalls.', buttons: ['main: Update now', 'ghost: Later'] }),
      null, ['/app/native/update-now', '/app/native/update-later']],
    ['update-manual', update({ manual: true }),
      card('corner', 'Kesa 0.3.5 is out', 'Get it from kesa.test. Keep Kesa in your Applications folder and it updates by itself.',
        { small: 'Faster start, fewer stalls.', buttons: ['main: Get it', 'ghost: Later'] }),
      null, ['/app/native/update-get', '/app/native/update-later']],
    ['update-busy', update({ busy: true, manual: true }),
      card('corner', 'Updating Kesa', 'Kesa closes and opens again in a moment.', { bar: true, buttons: [] }),
      null, []],
  ];
  for (const [name, view, expected, focused, requests] of cases) {
    test(name, async () => {
      const page = await openSite(server.site('/board'));
      await set(page, view);
      assert.deepEqual(await drawn(page), {
        last: true, scrim: expected.place === 'center', cards: [expected], toast: null, focused,
      });
      await picture(page, name);

      // Each button asks for its request, and its click goes no further into the page.
      const buttons = await page.evaluateHandle(() => [...window.__roots.at(-1).querySelectorAll('button')]);
      for (let i = 0; i < requests.length; i++) {
        await (await buttons.getProperty(String(i))).asElement().click();
      }
      assert.deepEqual(await page.navs(), requests.map(keyed));
      assert.deepEqual(await page.evaluate(() => [window.__pageClicks, window.__under]), [0, 0]);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('any other sign-in text draws no card', async () => {
    const page = await openSite(server.site('/board'));
    for (const value of ['toString', '__proto__', 'Waiting', ['waiting']]) {
      await set(page, { ...signin(value), toast: 'x' });
      assert.deepEqual(await drawn(page), { last: true, scrim: false, cards: [], toast: 'x', focused: null });
    }
    await page.context().close();
  });

  test('the toast alone takes no clicks and puts no scrim over the page', async () => {
    const page = await openSite(server.site('/board'));
    await set(page, { ...VIEW, toast: 'Press F11 to leave full screen.' });
    assert.deepEqual(await drawn(page),
      { last: true, scrim: false, cards: [], toast: 'Press F11 to leave full screen.', focused: null });
    await picture(page, 'toast');
    const box = await page.evaluate(() => {
      const r = window.__roots.at(-1).querySelector('.toast').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.click(box.x, box.y);
    assert.equal(await page.evaluate(() => window.__under), 1);
    await page.context().close();
  });

  test('a sign-in card blocks clicks on the page', async () => {
    const page = await openSite(server.site('/board'));
    await set(page, signin('waiting'));
    for (const [x, y] of [[10, 10], [500, 690]]) await page.mouse.click(x, y);
    assert.equal(await page.evaluate(() => window.__under), 0);
    await page.context().close();
  });

  test('markup in notes, versions and toasts shows as text', async () => {
    const page = await openSite(server.site('/board'));
    const notes = '<img src=x onerror="window.__ran=1"><b>bold</b> & "quoted" \'too\'';
    await set(page, {
      ...VIEW,
      update: { version: '1.0<i>', notes, busy: false, manual: true },
      toast: '<b>Saved</b> & done',
    });
    const seen = await drawn(page);
    assert.equal(seen.cards[0].small, notes);
    assert.equal(seen.cards[0].title, 'Kesa 1.0<i> is out');
    assert.equal(seen.toast, '<b>Saved</b> & done');
    assert.equal(await page.evaluate(() => window.__roots.at(-1).querySelectorAll('img, b, i').length), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.context().close();
  });

  test('every form together, and no animation when reduced motion is asked for', async () => {
    const all = { signin: 'waiting', update: { version: '0.3.5', notes: '', busy: true, manual: false }, toast: 'Kesa is updated to version 0.3.4.' };
    for (const [reducedMotion, moving] of [['no-preference', true], ['reduce', false]]) {
      const page = await openSite(server.site('/board'), { reducedMotion });
      await set(page, all);
      assert.equal(await page.evaluate(() => window.__roots.at(-1).getAnimations().length > 0), moving, reducedMotion);
      if (moving) await picture(page, 'all');
      await page.context().close();
    }
  });
});

describe('drawing', () => {
  test('set with anything but an object clears everything', async () => {
    const page = await openSite(server.site('/board'));
    for (const value of [null, 0, 42, 'waiting', true, undefined, [], VIEW, { ...VIEW, toast: '', update: false }]) {
      await set(page, { ...signin('offline'), toast: 'x' });
      assert.equal((await drawn(page)).cards.length, 1);
      await set(page, value);
      assert.equal(await drawn(page), null, JSON.stringify(value));
    }
    await page.context().close();
  });

  test('the same payload draws once, and again once the page removed it', async () => {
    const page = await openSite(server.site('/board'));
    const cardNode = () => page.evaluate(() => {
      window.__card = window.__roots.at(-1)?.querySelector('.card');
      return window.__roots.length;
    });
    const sameCard = () => page.evaluate(() => window.__roots.at(-1).querySelector('.card') === window.__card);

    await set(page, update({}));
    assert.equal(await cardNode(), 1);
    await set(page, update({}));
    assert.equal(await sameCard(), true, 'an equal payload is not drawn again');
    await set(page, update({ notes: 'changed' }));
    assert.equal(await sameCard(), false, 'a new payload is drawn from scratch');

    await cardNode();
    await page.evaluate(() => document.documentElement.lastElementChild.remove());
    await set(page, update({ notes: 'changed' }));
    assert.equal(await page.evaluate(() => window.__roots.length), 2);
    assert.equal((await drawn(page)).cards[0].small, 'changed');
    await page.context().close();
  });

  test('a push before the document has its root element is drawn at content-loaded', async () => {
    const page = await openSite(server.site('/board'), {
      early: `(() => {
        if (!window.__kesaApp) return;
        window.__rootless = document.documentElement === null;
        window.__kesaApp.set({ signin: null, update: null, toast: 'Early' }, ${JSON.stringify(SEAL)});
      })()`,
    });
    assert.equal(await page.evaluate(() => window.__rootless), true);
    assert.deepEqual(await drawn(page), { last: true, scrim: false, cards: [], toast: 'Early', focused: null });
    await page.context().close();
  });
});

describe('asking by request', () => {
  // Where the app claims the overlay's requests itself: the press is a request with its key and
  // the full page as its referrer, never a navigation, so the page's "Leave site?" never runs.
  test('a button on a page that asks before it is left', async () => {
    const page = await openSite(server.site('/board'), { askBy: 'request' });
    await page.evaluate(() => {
      window.__unloads = 0;
      document.head.appendChild(Object.assign(document.createElement('meta'), { name: 'referrer', content: 'no-referrer' }));
      addEventListener('beforeunload', (event) => { window.__unloads++; event.preventDefault(); });
    });
    await set(page, update({}));
    const asked = page.waitForRequest((request) => request.url().includes('/app/'));
    const buttons = await page.evaluateHandle(() => [...window.__roots.at(-1).querySelectorAll('button')]);
    await (await buttons.getProperty('1')).asElement().click();
    const request = await asked;
    assert.equal(request.url(), keyed('/app/native/update-later'));
    assert.equal(request.headers().referer, server.site('/board'));
    assert.deepEqual(await page.navs(), []);
    assert.equal(await page.evaluate(() => window.__unloads), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('keys', () => {
  test('Escape on a sign-in card cancels, and the page sees none of its keys', async () => {
    const page = await openSite(server.site('/board'));
    await set(page, signin('waiting'));
    await page.evaluate(() => window.__roots.at(-1).querySelector('button').focus());
    await page.keyboard.press('Tab');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.navs(), [keyed('/app/native/signin-cancel')]);
    assert.deepEqual(await page.evaluate(() => window.__pageKeys), []);
    await page.context().close();
  });

  // The sign-in dialog is modal: Tab goes round its buttons, the page behind is inert while it
  // shows, Escape from the page's own focus cancels, and the focus goes back as it closes.
  test('the sign-in dialog keeps the focus for its life and gives it back', async () => {
    const page = await openSite(server.site('/board'));
    await page.focus('#under');
    await set(page, { ...signin('waiting'), update: update({}).update });
    const focusedNow = async () => (await drawn(page)).focused;
    assert.equal(await focusedNow(), 'card: Finish in your browser');
    const round = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      round.push(await focusedNow());
    }
    assert.deepEqual(round, ['Open the browser again', 'Cancel', 'Open the browser again']);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedNow(), 'Cancel');
    const state = () => page.evaluate(() => ({
      body: document.body.inert,
      host: document.documentElement.lastElementChild.inert,
      corner: window.__roots.at(-1).querySelector('.corner')?.inert ?? null,
      modal: window.__roots.at(-1).querySelector('.center')?.getAttribute('aria-modal') ?? null,
    }));
    assert.deepEqual(await state(), { body: true, host: false, corner: true, modal: 'true' });
    // A push that only adds a toast leaves the focus where it was.
    await set(page, { ...signin('waiting'), update: update({}).update, toast: 'x' });
    assert.equal(await focusedNow(), 'Cancel');
    // The focus put back on the page by a script: Tab and Escape still belong to the dialog.
    await page.evaluate(() => document.body.focus());
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.navs(), [keyed('/app/native/signin-cancel')]);
    await set(page, update({}));
    assert.deepEqual(await state(), { body: false, host: false, corner: false, modal: null });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'under');
    assert.deepEqual(await page.evaluate(() => window.__pageKeys), []);
    await page.context().close();
  });

  // The smallest window's site view (800x504) at 200 %: 400x252 CSS pixels.
  test('the sign-in dialog fits and scrolls in the smallest window at twice the size', async () => {
    const page = await openSite(server.site('/board'));
    await page.setViewportSize({ width: 400, height: 252 });
    await set(page, signin('waiting'));
    const fit = await page.evaluate(() => {
      const box = window.__roots.at(-1).querySelector('.center');
      const r = box.getBoundingClientRect();
      return { top: r.top >= 0, bottom: r.bottom <= innerHeight, scrolls: box.scrollHeight > box.clientHeight };
    });
    assert.deepEqual(fit, { top: true, bottom: true, scrolls: true });
    await page.context().close();
  });

  test('a made-up Escape from the page cancels nothing', async () => {
    const page = await openSite(server.site('/board'));
    await set(page, signin('waiting'));
    await page.evaluate(() => {
      const escape = () => new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, composed: true, cancelable: true });
      document.documentElement.lastElementChild.dispatchEvent(escape());
      document.dispatchEvent(escape());
      window.dispatchEvent(escape());
    });
    assert.deepEqual(await page.navs(), []);
    await page.context().close();
  });

  test("the page's document.open() does not take the keys away", async () => {
    const page = await openSite(server.site('/board'));
    await set(page, signin('offline'));
    await page.evaluate(() => {
      document.open();
      document.write('<!doctype html><html><body></body></html>');
      document.close();
    });
    await set(page, signin('expired'));
    assert.equal((await drawn(page)).focused, 'Try again');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.navs(), [keyed('/app/native/signin-cancel')]);
    await page.context().close();
  });

  test('Enter presses the focused main button', async () => {
    const page = await openSite(server.site('/board'));
    await set(page, signin('expired'));
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.navs(), [keyed('/app/signin')]);
    await page.context().close();
  });

  test('keys outside the overlay stay the page\'s own', async () => {
    const page = await openSite(server.site('/board'));
    await set(page, update({}));
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.navs(), []);
    assert.deepEqual(await page.evaluate(() => window.__pageKeys), ['window Escape', 'document Escape']);
    await page.context().close();
  });
});

describe('where it runs', () => {
  test('only in the top frame of the exact site origin', async () => {
    const page = await openSite(server.site('/with-frame'));
    await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.readyState === 'complete');
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.equal(await page.evaluate(() => '__kesaApp' in window), true);
    assert.equal(await frame.evaluate(() => '__kesaApp' in window), false);
    // Another top-level page gets a global that draws nothing, so no push ever reaches its scripts.
    for (const origin of [server.wwwOrigin, server.otherOrigin]) {
      await page.goto(`${origin}/board`);
      assert.deepEqual(await page.evaluate(([view, seal]) => {
        let got = false;
        try { window.__kesaApp = { set: () => { got = true; } }; } catch { /* read-only */ }
        window.__kesaApp.set(view, seal);
        return { got, drawn: document.documentElement.lastElementChild.tagName };
      }, [{ ...VIEW, toast: 'x' }, SEAL]), { got: false, drawn: 'BODY' }, origin);
    }
    await page.context().close();
  });

  test('a second run keeps the first object, which the page cannot replace or delete', async () => {
    const page = await openSite(server.site('/board'));
    const result = await page.evaluate((source) => {
      const first = window.__kesaApp;
      (0, eval)(source);
      const afterSecondRun = window.__kesaApp === first;
      window.__kesaApp = { set() {} };
      const deleted = delete window.__kesaApp;
      let redefined = true;
      try {
        Object.defineProperty(window, '__kesaApp', { value: {} });
      } catch {
        redefined = false;
      }
      first.set = () => {};
      return {
        afterSecondRun, deleted, redefined, same: window.__kesaApp === first,
        frozen: Object.isFrozen(first), listed: Object.keys(window).includes('__kesaApp'),
      };
    }, server.overlay());
    assert.deepEqual(result,
      { afterSecondRun: true, deleted: false, redefined: false, same: true, frozen: true, listed: false });
    await set(page, { ...VIEW, toast: 'still mine' });
    assert.equal((await drawn(page)).toast, 'still mine');
    await page.context().close();
  });

  test("the page's styles reach neither the element nor, through it, the cards", async () => {
    const page = await openSite(server.site('/board'));
    await page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = 'html > div, [popover] { display: none !important; opacity: 0 !important; } ' +
        'html > div::after { content: "x"; position: fixed; inset: 0; z-index: 2147483647; background: #000; } ' +
        'html { letter-spacing: 14px !important; text-transform: uppercase !important; }';
      document.head.append(style);
    });
    await set(page, signin('offline'));
    assert.deepEqual(await page.evaluate(() => {
      const host = document.documentElement.lastElementChild;
      const button = window.__roots.at(-1).querySelector('button');
      const style = getComputedStyle(host);
      return {
        display: style.display, opacity: style.opacity, after: getComputedStyle(host, '::after').content,
        letterSpacing: getComputedStyle(button).letterSpacing, textTransform: getComputedStyle(button).textTransform,
        shown: button.getBoundingClientRect().width > 0,
      };
    }), { display: 'block', opacity: '1', after: 'none', letterSpacing: 'normal', textTransform: 'none', shown: true });
    await page.context().close();
  });

  test("the page's scripts cannot find or reach the overlay's buttons", async () => {
    // No test spy here: the overlay runs exactly as in the app, and the page does its worst
    // after it started, wrapping what the overlay could call to catch a node inside it.
    const page = await openSite(server.site('/board'), { spy: false });
    await page.evaluate(() => {
      window.__leaks = [];
      const inside = (node) => node instanceof Node && node.getRootNode() instanceof ShadowRoot;
      const watch = (proto, name, look) => {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        const wrap = (fn) => function (...args) {
          if (look(this, args)) window.__leaks.push(name);
          return fn.apply(this, args);
        };
        Object.defineProperty(proto, name, d.value ? { ...d, value: wrap(d.value) }
          : { ...d, get: d.get && wrap(d.get), set: d.set && wrap(d.set) });
      };
      const self = (node) => inside(node) || node instanceof ShadowRoot;
      const event = (e) => e.composedPath().some(inside);
      watch(Element.prototype, 'attachShadow', () => true);
      watch(ShadowRoot.prototype, 'innerHTML', () => true);
      watch(ShadowRoot.prototype, 'adoptedStyleSheets', () => true);
      watch(DocumentFragment.prototype, 'firstElementChild', self);
      for (const name of ['innerHTML', 'closest', 'getAttribute', 'querySelector']) watch(Element.prototype, name, self);
      watch(HTMLElement.prototype, 'focus', self);
      watch(EventTarget.prototype, 'addEventListener', self);
      for (const name of ['target', 'stopPropagation', 'stopImmediatePropagation', 'preventDefault']) watch(Event.prototype, name, event);
      watch(KeyboardEvent.prototype, 'key', event);
    });
    await set(page, signin('offline'));
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.navs(), [keyed('/app/signin'), keyed('/app/native/signin-cancel')]);
    assert.deepEqual(await page.evaluate(() => {
      const host = document.documentElement.lastElementChild;
      return {
        leaks: window.__leaks,
        shadowRoot: host.shadowRoot,
        focus: document.activeElement === host,
        buttons: [...document.querySelectorAll('button')].map((b) => b.id),
      };
    }), { leaks: [], shadowRoot: null, focus: true, buttons: ['under'] });
    await page.context().close();
  });

  // Where the overlay runs among the page's scripts (WebView2): the page replaces what it
  // could, and fakes pushes, to get hold of a button's request or press one itself.
  test("the page's pushes draw nothing, and its replaced built-ins never hand it a request", async () => {
    const page = await openSite(server.site('/board'));
    await page.evaluate(() => {
      window.__got = [];
      // A request is one of the overlay's button functions: the page calls any it finds.
      let busy = false;
      const look = (value, depth) => {
        if (typeof value === 'function' && /\b(ask|send)\(/.test(Function.prototype.toString.call(value))) {
          window.__got.push(Function.prototype.toString.call(value));
          value();
        } else if (value !== null && typeof value === 'object' && depth < 3 && !(value instanceof Node)) {
          const keys = Reflect.ownKeys(value);
          for (let i = 0; i < keys.length; i++) look(Reflect.getOwnPropertyDescriptor(value, keys[i]).value, depth + 1);
        }
      };
      const grab = (value) => {
        if (busy) return;
        busy = true;
        try { look(value, 0); } finally { busy = false; }
      };
      const iterate = Array.prototype[Symbol.iterator];
      Array.prototype[Symbol.iterator] = function () { grab(this); return iterate.call(this); };
      const push = Array.prototype.push;
      Array.prototype.push = function (...items) { grab(items); return push.apply(this, items); };
      const replace = String.prototype.replace;
      String.prototype.replace = function (...args) { grab(args); return replace.apply(this, args); };
      for (const name of ['small', 'dots', 'bar', 'serializable', 'clonable']) {
        Object.defineProperty(Object.prototype, name, { get() { grab(this); return undefined; }, configurable: true });
      }
      // Every data-i would name the first button.
      window.Number = () => 0;
      JSON.stringify = (value) => { grab(value); return 'same'; };
    });
    const fake = { ...VIEW, toast: 'Fake' };
    await page.evaluate((fake) => {
      window.__kesaApp.set(fake);
      window.__kesaApp.set(fake, { key: 'x'.repeat(40), requests: {} });
      window.__kesaApp.set(fake, { get key() { return undefined; } });
    }, fake);
    assert.equal(await drawn(page), null);
    await set(page, update({}));
    assert.equal((await drawn(page)).cards[0].title, 'Update ready');
    const later = await page.evaluateHandle(() => window.__roots.at(-1).querySelectorAll('button')[1]);
    await later.asElement().click();
    assert.deepEqual(await page.navs(), [keyed('/app/native/update-later')]);
    assert.deepEqual(await page.evaluate(() => window.__got), []);
    await page.context().close();
  });

  test('a custom element defined first under any name reaches nothing, and the cards still mount', async () => {
    for (const disabled of [[], ['shadow'], ['internals']]) {
      const page = await openSite(server.site('/board'), {
        spy: false,
        early: (disabledFeatures) => {
          window.__internals = [];
          for (const name of ['kesa-app', 'kesa-overlay', 'x-card']) {
            customElements.define(name, class extends HTMLElement {
              static disabledFeatures = disabledFeatures;
              constructor() {
                super();
                try { window.__internals.push(this.attachInternals()); } catch {}
              }
            });
          }
        },
      });
      await page.evaluate((d) => d, disabled);
      await set(page, signin('offline'));
      assert.deepEqual(await page.evaluate(() => {
        const host = document.documentElement.lastElementChild;
        return {
          tag: host.localName,
          shown: host.getBoundingClientRect !== undefined && document.elementFromPoint(innerWidth / 2, innerHeight / 2) === host,
          roots: window.__internals.map((i) => i.shadowRoot).filter(Boolean).length,
          shadowRoot: host.shadowRoot,
        };
      }), { tag: 'div', shown: true, roots: 0, shadowRoot: null }, String(disabled));
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.navs(), [keyed('/app/signin')]);
      await page.context().close();
    }
  });

  test('moved away, hidden or covered by a later popover, the cards come back on top', async () => {
    const page = await openSite(server.site('/board'), { spy: false });
    await set(page, signin('offline'));
    const onTop = () => page.evaluate(() => {
      const host = document.documentElement.lastElementChild;
      return host.localName === 'div' && document.elementFromPoint(innerWidth / 2, innerHeight / 2) === host;
    });
    assert.equal(await onTop(), true);
    // A page that keeps moving the host into a hidden box, and one that covers it afterwards.
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.style.display = 'none';
      document.body.append(box);
      const host = document.documentElement.lastElementChild;
      let moves = 0;
      new MutationObserver(() => {
        if (host.parentNode !== box && moves++ < 60) box.append(host);
      }).observe(document.documentElement, { childList: true });
      box.append(host);
      host.setAttribute('inert', '');
    });
    // A page that fights on gets a few rounds, each ended by a rest, and then loses.
    await page.waitForFunction(() => document.documentElement.lastElementChild.localName === 'div', null, { timeout: 5000 });
    assert.equal(await onTop(), true, 'moved back');
    await page.evaluate(() => {
      const cover = document.createElement('div');
      cover.popover = 'manual';
      cover.style.cssText = 'inset:0;width:100vw;height:100vh;margin:0;border:0;background:#131418';
      cover.textContent = 'Your account is locked.';
      document.body.append(cover);
      cover.showPopover();
      const host = document.documentElement.lastElementChild;
      host.hidePopover();
    });
    await page.waitForFunction(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2) === document.documentElement.lastElementChild, null, { timeout: 5000 });
    assert.equal(await onTop(), true, 'on top of the later popover');
    assert.equal(await page.evaluate(() => document.documentElement.lastElementChild.hasAttribute('inert')), false);
    await page.context().close();
  });
});
