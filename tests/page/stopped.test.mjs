// The page for a site page whose process kept ending: the reason in the app's own words, and
// a way back to a page of the site that only the user takes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, setUp } from './harness.mjs';

let server;
let browser;
setUp((s, b) => {
  server = s;
  browser = b;
});

const cases = [
  { name: 'memory, back to the game', query: (s) => `reason=memory&to=${encodeURIComponent(s.site('/games/orbit?x=1'))}`,
    reason: /more memory than Kesa allows/, back: (s) => s.site('/games/orbit?x=1') },
  { name: 'crashed', query: (s) => `reason=crashed&to=${encodeURIComponent(s.site('/'))}`,
    reason: /closed unexpectedly, several times/, back: (s) => s.site('/') },
  { name: 'a reason of its own and another host', query: () => 'reason=Your+account+is+locked&to=https%3A%2F%2Fevil.example%2F',
    reason: /^The page closed unexpectedly\.$/, back: (s) => s.site('/') },
  { name: 'nothing', query: () => '', reason: /^The page closed unexpectedly\.$/, back: (s) => s.site('/') },
];

for (const c of cases) {
  test(c.name, async () => {
    const page = await openPage(browser);
    await page.goto(server.local(`stopped.html?${c.query(server)}`));
    assert.equal(await page.locator('h1').textContent(), "Kesa's page stopped working");
    assert.match(await page.locator('#reason').textContent(), c.reason);
    // Nothing goes anywhere by itself.
    assert.deepEqual(await page.navs(), []);
    await page.click('#reload');
    assert.deepEqual(await page.navs(), [c.back(server)]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
