// The page that shows a failed page nothing else replaced: what it says, and the way back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, setUp } from './harness.mjs';

let server;
let browser;
setUp((s, b) => {
  server = s;
  browser = b;
});

test('shows the address as text and a reason of its own for the status, and goes back to the site', async () => {
  const page = await openPage(browser);
  const address = 'https://pay.example/<img src=x onerror=window.__hit=1>?a=1&b=2#top';
  const cases = [
    ['5', "The page's certificate isn't trusted."],
    ['13', "The server's name couldn't be found."],
    ['99', 'Something went wrong while loading it.'],
    ['toString', 'Something went wrong while loading it.'],
  ];
  for (const [status, reason] of cases) {
    // A text of the address's own is never shown, whatever it says.
    const query = `address=${encodeURIComponent(address)}&status=${status}&reason=${encodeURIComponent('Your account is locked.')}`;
    await page.goto(server.local(`failed.html?${query}`));
    assert.equal(await page.locator('h1').textContent(), "Kesa couldn't open this page");
    assert.equal(await page.locator('#address').textContent(), address);
    assert.equal(await page.locator('#reason').textContent(), reason, status);
  }
  assert.equal(await page.locator('#address img').count(), 0, 'markup stays text');
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  await page.click('#home');
  assert.deepEqual(await page.navs(), [server.site('/')]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('without a query it still says what happened', async () => {
  const page = await openPage(browser);
  await page.goto(server.local('failed.html'));
  assert.equal(await page.locator('h1').textContent(), "Kesa couldn't open this page");
  assert.equal(await page.locator('#address').textContent(), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
