// The local pages as a person sees them, under the app's content security policy: the
// first screen, the offline page and the title bar in its states. Screenshots go to
// test-artifacts/page for a look by eye.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, screenshot, setUp } from './harness.mjs';

let server;
let browser;
setUp((s, b) => {
  server = s;
  browser = b;
});

const logoShown = (page) => page.evaluate(() =>
  [...document.images].every((img) => img.complete && img.naturalWidth > 0));
const animations = (page) => page.evaluate(() => document.getAnimations().map((a) => a.animationName));

test('first screen: the mark breathes, and holds still when motion is reduced', async () => {
  for (const [reducedMotion, expected] of [['no-preference', ['breathe']], ['reduce', []]]) {
    const page = await openPage(browser, { reducedMotion });
    await page.goto(server.local('index.html'));
    assert.equal(await logoShown(page), true);
    assert.deepEqual(await animations(page), expected, reducedMotion);
    if (expected.length) await screenshot(page, 'splash');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('offline page', async () => {
  const page = await openPage(browser);
  await page.goto(server.local(`offline.html?to=${encodeURIComponent(server.site('/games/7'))}`));
  assert.equal(await logoShown(page), true);
  await screenshot(page, 'offline');
  await page.setViewportSize({ width: 360, height: 640 });
  await screenshot(page, 'offline-narrow');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('title bar states', async () => {
  const states = [
    ['bar', {}],
    ['bar-update', { update: '0.3.5' }],
    ['bar-busy', { update: '0.3.5', busy: true }],
    ['bar-max-inactive', { max: true, inactive: true, update: '0.3.5' }],
  ];
  const page = await openPage(browser, { viewport: { width: 900, height: 36 } });
  await page.goto(server.local('bar.html'));
  assert.equal(await logoShown(page), true);
  for (const [name, state] of states) {
    await page.evaluate((state) => window.__kesaBar.set(state), state);
    await screenshot(page, name);
  }
  await page.hover('#close');
  await screenshot(page, 'bar-close-hover');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('title bar: no spinning or sliding when motion is reduced', async () => {
  const page = await openPage(browser, { viewport: { width: 900, height: 36 }, reducedMotion: 'reduce' });
  await page.goto(server.local('bar.html'));
  await page.evaluate(() => window.__kesaBar.set({ update: '0.3.5', busy: true }));
  assert.deepEqual(await animations(page), []);
  await page.context().close();
});
