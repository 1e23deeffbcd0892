// The offline page: where it goes back to, when it checks the site, and what counts as the
// site answering. Timers run on Playwright's clock, never in real time.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, setUp } from './harness.mjs';

let server;
let browser;
setUp((s, b) => {
  server = s;
  browser = b;
});

// The offline page for the failed address `to` (none when undefined), with the page's
// clock faked and every fetch it starts recorded in __fetches.
async function openOffline(to) {
  const page = await openPage(browser);
  // Installed clocks run in real time until paused.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(() => {
    const realFetch = window.fetch;
    window.__fetches = [];
    window.fetch = function (url, init) {
      window.__fetches.push({ url: String(url), init });
      return realFetch.call(this, url, init);
    };
  });
  const query = to === undefined ? '' : `?to=${encodeURIComponent(to)}`;
  await page.goto(server.local(`offline.html${query}`));
  return page;
}

const note = (page) => page.locator('#note').textContent();
const fetches = (page) => page.evaluate(() => window.__fetches.length);
const wentBack = (page) => page.waitForFunction(() => window.__navs.length > 0);

describe('target', () => {
  const root = () => server.site('/');
  const cases = [
    ['a site page with query and fragment', () => server.site('/games/7?mode=duel&x=%2F#board'), () => server.site('/games/7?mode=duel&x=%2F#board')],
    ['the site root', () => server.site('/'), root],
    ['another host', () => `${server.otherOrigin}/games/7`, root],
    ['the www host', () => `${server.wwwOrigin}/games/7`, root],
    ['http', () => server.site('/games/7').replace('https:', 'http:'), root],
    ['upper-case host', () => server.site('/games/7').replace(server.host, server.host.toUpperCase()), root],
    ['the origin without "/"', () => server.origin, root],
    ['the origin followed by a user name', () => `${server.origin}@other.test/`, root],
    ['a script address', () => 'javascript:alert(1)', root],
    ['empty', () => '', root],
    ['missing', () => undefined, root],
  ];
  for (const [name, to, expected] of cases) {
    test(name, async () => {
      const page = await openOffline(to());
      await page.click('#again');
      assert.deepEqual(await page.navs(), [expected()]);
      assert.equal(await fetches(page), 0, 'goes back without a check');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('Enter goes back at once, once, wherever the focus is', async () => {
    const page = await openOffline(server.site('/games/7'));
    await page.keyboard.press('Enter');
    await page.focus('#again');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.navs(), [server.site('/games/7'), server.site('/games/7')]);
    assert.equal(await fetches(page), 0);
    await page.context().close();
  });
});

// Holds each check's request until the test answers it; the function returned gives the
// next held request, in order, or fails when none comes within 10 seconds.
async function holdChecks(page) {
  const takers = [];
  const held = [];
  await page.route(server.site('/robots.txt'), (route) => (takers.length ? takers.shift()(route) : held.push(route)));
  return () => {
    if (held.length) return Promise.resolve(held.shift());
    let timer;
    return Promise.race([
      new Promise((take) => takers.push(take)),
      new Promise((_, fail) => { timer = setTimeout(() => fail(new Error('no check came')), 10000); }),
    ]).finally(() => clearTimeout(timer));
  };
}

const stillOffline = (page) =>
  page.waitForFunction(() => document.getElementById('note').textContent.startsWith('Still offline'));

describe('checks', () => {
  test('every 5 seconds from 5 seconds after load, with the note following', async () => {
    const page = await openOffline(server.site('/games/7'));
    const nextCheck = await holdChecks(page);
    await page.clock.runFor(4999);
    assert.equal(await fetches(page), 0, 'no check at load');
    assert.equal(await note(page), 'Trying again in a few seconds.');

    for (const n of [1, 2]) {
      if (n > 1) {
        await page.clock.runFor(4999);
        assert.equal(await fetches(page), n - 1);
      }
      await page.clock.runFor(1);
      assert.equal(await fetches(page), n);
      assert.equal(await note(page), 'Checking...');
      await (await nextCheck()).abort('failed');
      await stillOffline(page);
      assert.equal(await note(page), 'Still offline. Trying again in a few seconds.');
    }
    assert.deepEqual(await page.evaluate(() => window.__fetches[0]),
      { url: server.site('/robots.txt'), init: { mode: 'no-cors', cache: 'no-store' } });
    assert.deepEqual(await page.navs(), [], 'a failed check stays');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a check never overlaps another, and any answer, 503 too, goes back', async () => {
    const page = await openOffline(server.site('/games/7?a=1'));
    const nextCheck = await holdChecks(page);
    await page.clock.runFor(5000);
    const check = await nextCheck();
    await page.clock.runFor(15000);
    await page.evaluate(() => dispatchEvent(new Event('online')));
    assert.equal(await fetches(page), 1);
    assert.equal(await note(page), 'Checking...');

    await check.fulfill({ status: 503, body: 'down for maintenance' });
    await wentBack(page);
    assert.deepEqual(await page.navs(), [server.site('/games/7?a=1')]);
    await page.context().close();
  });

  test('going online checks at once', async () => {
    const page = await openOffline(server.site('/games/7'));
    await page.evaluate(() => dispatchEvent(new Event('online')));
    assert.equal(await fetches(page), 1);
    await wentBack(page);
    assert.deepEqual(await page.navs(), [server.site('/games/7')]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
