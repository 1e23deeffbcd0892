// The title bar page: what `__kesaBar.set` shows, the window commands its mouse and buttons
// send through the bridge, the update pill, and a page without a bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, setUp } from './harness.mjs';

let server;
let browser;
setUp((s, b) => {
  server = s;
  browser = b;
});

// The bar with a stand-in for the app's bridge: every command is recorded in __calls, but
// the drag areas the page publishes go to __areas (the list of each publication);
// `bridge` is 'ok' (answers, is_maximized with `max`), 'refuses' (rejects), 'throws' or 'none';
// 'webview' is WebView2's web messages instead, each answer by id after a stray one of another id.
async function openBar({ bridge = 'ok', max = false, reducedMotion } = {}) {
  const page = await openPage(browser, { viewport: { width: 900, height: 36 }, reducedMotion });
  await page.addInitScript(({ bridge, max }) => {
    window.__calls = [];
    window.__areas = [];
    window.__menus = [];
    addEventListener('contextmenu', (event) => window.__menus.push(event.defaultPrevented));
    if (bridge === 'none') return;
    const record = (command) => {
      if (command.startsWith('set_drag_areas ')) window.__areas.push(JSON.parse(command.slice(15)));
      else window.__calls.push(command);
    };
    if (bridge === 'webview') {
      const listeners = [];
      const addEventListener = (type, listener) => type === 'message' && listeners.push(listener);
      const postMessage = ({ id, command }) => {
        record(command);
        const answer = command === 'is_maximized' ? max : null;
        setTimeout(() => {
          for (const listener of listeners) {
            listener({ data: { id: id + 1000, answer: !max } });
            listener({ data: { id, answer } });
          }
        }, 0);
      };
      window.chrome = { webview: { addEventListener, postMessage } };
      return;
    }
    const postMessage = (command) => {
      record(command);
      if (bridge === 'throws') throw new Error('no handler');
      if (bridge === 'refuses') return Promise.reject(new Error('refused'));
      return Promise.resolve(command === 'is_maximized' ? max : null);
    };
    window.webkit = { messageHandlers: { kesa: { postMessage } } };
  }, { bridge, max });
  await page.goto(server.local('bar.html'));
  // bar.js asks is_maximized as it starts; let its answer land.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  return page;
}

function look(page) {
  return page.evaluate(() => {
    const shown = (el) => getComputedStyle(el).display !== 'none';
    const pill = document.getElementById('update');
    const max = document.getElementById('max');
    return {
      body: [...document.body.classList].sort().join(' '),
      label: `${max.getAttribute('aria-label')}/${max.title}`,
      icon: shown(document.querySelector('.i-restore')) && !shown(document.querySelector('.i-max')) ? 'restore' : 'max',
      pill: shown(pill) ? pill.title : 'hidden',
      text: document.getElementById('update-text').textContent,
      spin: getComputedStyle(pill.querySelector('svg')).animationName,
    };
  });
}

const PLAIN = { body: '', label: 'Maximize/Maximize', icon: 'max', pill: 'hidden', text: 'Restart to update', spin: 'none' };

describe('set', () => {
  // Each case starts from a full state, so fields the case leaves out must be cleared.
  const FULL = { max: true, inactive: true, update: '9.9.9', busy: true };
  const cases = [
    ['max only', { max: true }, { ...PLAIN, body: 'max', label: 'Restore/Restore', icon: 'restore' }],
    ['inactive', { inactive: true }, { ...PLAIN, body: 'inactive' }],
    ['update', { update: '0.3.5' }, { ...PLAIN, pill: 'Kesa 0.3.5 is ready' }],
    ['update and busy', { update: '0.3.5', busy: true },
      { ...PLAIN, body: 'busy', pill: 'Kesa 0.3.5 is ready', text: 'Restarting\u2026', spin: 'spin' }],
    ['busy without update', { busy: true }, { ...PLAIN, text: 'Restarting\u2026' }],
    ['empty update', { update: '', busy: true }, { ...PLAIN, text: 'Restarting\u2026' }],
    ['update not a text', { update: 35 }, PLAIN],
    ['the app payload', { max: false, inactive: false, update: null, busy: false }, PLAIN],
    ['null', null, PLAIN],
    ['a number', 7, PLAIN],
    ['a text', 'max', PLAIN],
  ];
  for (const [name, state, expected] of cases) {
    test(name, async () => {
      const page = await openBar();
      await page.evaluate((full) => window.__kesaBar.set(full), FULL);
      await page.evaluate((state) => window.__kesaBar.set(state), state);
      assert.deepEqual(await look(page), expected);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('busy pill shows no hover effect and the default pointer', async () => {
    const page = await openBar();
    const pillLook = () => page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('update'));
      return `${style.cursor} ${style.filter}`;
    });
    await page.evaluate(() => window.__kesaBar.set({ update: '0.3.5', busy: false }));
    await page.hover('#update');
    assert.equal(await pillLook(), 'pointer brightness(1.08)');
    await page.evaluate(() => window.__kesaBar.set({ update: '0.3.5', busy: true }));
    assert.equal(await pillLook(), 'default none');
    await page.context().close();
  });

  test('__kesaBar cannot be replaced or changed', async () => {
    const page = await openBar();
    const result = await page.evaluate(() => {
      const first = window.__kesaBar;
      window.__kesaBar = { set() {} };
      const deleted = delete window.__kesaBar;
      first.set = () => {};
      return { same: window.__kesaBar === first, deleted, frozen: Object.isFrozen(first), keys: Object.keys(first) };
    });
    assert.deepEqual(result, { same: true, deleted: false, frozen: true, keys: ['set'] });
    await page.context().close();
  });
});

describe('mouse and buttons', () => {
  // A press at the centre of the element, `count` clicks in a row.
  const cases = [
    ['single press on the strip drags', '.drag', 1, 'left', ['start_dragging']],
    ['double click on the strip maximises', '.drag', 2, 'left', ['start_dragging', 'toggle_maximize']],
    ['double click on the name maximises', '.brand', 2, 'left', ['start_dragging', 'toggle_maximize']],
    ['triple click does nothing more', '.drag', 3, 'left', ['start_dragging', 'toggle_maximize']],
    ['right press does nothing', '.drag', 1, 'right', []],
    ['minimise', '#min', 1, 'left', ['minimize']],
    ['double click on a button never drags', '#min', 2, 'left', ['minimize', 'minimize']],
    ['maximise', '#max', 1, 'left', ['toggle_maximize']],
    ['close', '#close', 1, 'left', ['close']],
    ['right press on a button', '#close', 1, 'right', []],
  ];
  for (const [name, selector, count, button, expected] of cases) for (const bridge of ['ok', 'webview']) {
    test(`${name} (${bridge})`, async () => {
      const page = await openBar({ bridge });
      await page.evaluate(() => { window.__calls.length = 0; });
      const box = await page.locator(selector).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { clickCount: count, button });
      assert.deepEqual(await page.evaluate(() => window.__calls), expected);
      if (button === 'right') assert.deepEqual(await page.evaluate(() => window.__menus), [true]);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('the pill sets busy and asks for the update once', async () => {
    const page = await openBar();
    await page.evaluate(() => window.__kesaBar.set({ max: true, inactive: false, update: '0.3.5', busy: false }));
    await page.evaluate(() => { window.__calls.length = 0; });
    await page.click('#update');
    assert.deepEqual(await look(page), {
      ...PLAIN, body: 'busy max', label: 'Restore/Restore', icon: 'restore',
      pill: 'Kesa 0.3.5 is ready', text: 'Restarting\u2026', spin: 'spin',
    });
    await page.click('#update');
    assert.deepEqual(await page.navs(), [server.local('native/update-now')]);
    assert.deepEqual(await page.evaluate(() => window.__calls), []);
    await page.context().close();
  });

  test('Tab never focuses a button', async () => {
    const page = await openBar();
    await page.evaluate(() => window.__kesaBar.set({ update: '0.3.5' }));
    const focused = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      focused.push(await page.evaluate(() => document.activeElement.tagName));
    }
    assert.deepEqual(focused, Array(6).fill('BODY'));
    await page.context().close();
  });
});

describe('drag areas', () => {
  test('the strip less its buttons, published again when the pill or the width changes', async () => {
    const page = await openBar();
    const buttons = () => page.evaluate(() => [...document.querySelectorAll('button')].filter((b) => !b.hidden)
      .map((b) => { const r = b.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right)]; }));
    const covers = (areas, x) => areas.some(([ax, , w]) => x >= ax && x < ax + w);
    const check = async (width) => {
      const areas = await page.evaluate(() => window.__areas.at(-1));
      assert.ok(areas.length > 0);
      for (const [, , , h] of areas) assert.equal(h, 36);
      for (const [left, right] of await buttons()) {
        assert.ok(!covers(areas, left + 1) && !covers(areas, right - 1), `${left}-${right} in ${JSON.stringify(areas)}`);
      }
      const strip = await page.locator('.drag').boundingBox();
      assert.ok(covers(areas, 0) && covers(areas, strip.x + strip.width / 2));
      assert.equal(Math.max(...areas.map(([x, , w]) => x + w)) <= width, true);
    };
    await check(900);
    const published = await page.evaluate(() => window.__areas.length);
    // Pushing the same state again publishes nothing new.
    await page.evaluate(() => window.__kesaBar.set({}));
    assert.equal(await page.evaluate(() => window.__areas.length), published);
    await page.evaluate(() => window.__kesaBar.set({ update: '0.3.5' }));
    assert.equal(await page.evaluate(() => window.__areas.length), published + 1);
    await check(900);
    await page.setViewportSize({ width: 600, height: 36 });
    await page.waitForFunction((n) => window.__areas.length > n, published + 1);
    await check(600);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('bridge', () => {
  for (const bridge of ['ok', 'webview']) test(`a maximised window shows the restore look at load, asked once (${bridge})`, async () => {
    const page = await openBar({ max: true, bridge });
    assert.deepEqual(await page.evaluate(() => window.__calls), ['is_maximized']);
    assert.deepEqual(await look(page), { ...PLAIN, body: 'max', label: 'Restore/Restore', icon: 'restore' });
    // The answer became part of the state: the pill's own click keeps the window's look.
    await page.evaluate(() => window.__kesaBar.set({ max: true, update: '0.3.5' }));
    await page.click('#update');
    assert.equal((await look(page)).body, 'busy max');
    await page.context().close();
  });

  // Outside the app, or with the command refused, every button does nothing and says nothing.
  for (const bridge of ['none', 'refuses', 'throws']) {
    test(`bridge ${bridge}: buttons do nothing and raise no error`, async () => {
      const page = await openBar({ bridge });
      for (const selector of ['#min', '#max', '#close']) await page.click(selector);
      await page.dblclick('.drag');
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      assert.deepEqual(await look(page), PLAIN);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});
