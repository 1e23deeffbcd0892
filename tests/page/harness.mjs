// What the page tests share: a local HTTPS server that plays both the app's local page
// origin and the site, and headless Chromium to run the pages in.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const ARTIFACTS = join(ROOT, 'test-artifacts', 'page');

// Test hosts; Chromium maps every *.test name to loopback.
const SITE_HOST = 'kesa.test';
const LOCAL_HOST = 'app.test';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The app's push key for the card overlay in these tests (the app makes one for each run).
export const PUSH_KEY = 'test-push-key-0123456789abcdefghijklmnop';

// The same substitution the build makes when it embeds these files, and the push key the app
// puts into the overlay.
function substitute(text, origin) {
  return text.replaceAll('__KESA_SITE_ORIGIN__', origin).replaceAll('__KESA_SITE_HOST__', SITE_HOST)
    .replaceAll('__KESA_PUSH_KEY__', PUSH_KEY);
}

// The built app's own configuration, as kesa-probe reports it.
export function appConfig() {
  const probe = process.env.KESA_PROBE || join(ROOT, 'build', 'dev', 'kesa-probe');
  try {
    return JSON.parse(execFileSync(probe, ['config'], { input: '{}\n' }).toString().split('\n')[0]);
  } catch (error) {
    throw new Error(`page tests need kesa-probe (set KESA_PROBE or build the dev preset): ${error.message}`);
  }
}

// The app's own content security policy, with the build's site origin swapped for the test's.
function contentSecurityPolicy(origin) {
  const config = appConfig();
  return config.csp.replaceAll(config.site_origin, origin);
}

function selfSignedCertificate() {
  const dir = mkdtempSync(join(tmpdir(), 'kesa-page-cert-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-nodes', '-days', '1', '-subj', `/CN=${SITE_HOST}`, '-keyout', join(dir, 'key.pem'),
      '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
    return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const SITE_PAGE = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Site</title></head>' +
  '<body style="margin:0;background:#2a3140;color:#fff;font:16px sans-serif"><p style="padding:24px">A site page</p></body></html>';

// Starts the server. `local(path)` and `site(path)` give addresses on the local page origin
// and on the site; `sitePage(path, html)` adds a page to the site.
export async function startServer() {
  const uiDir = join(ROOT, 'web', 'pages');
  const uiFiles = new Set(readdirSync(uiDir));
  const extra = new Map();
  const requests = [];
  let port = 0;
  let origin = '';
  let csp = '';

  const server = https.createServer(selfSignedCertificate(), (req, res) => {
    const host = (req.headers.host || '').replace(/:\d+$/, '');
    const path = new URL(req.url, 'https://x').pathname;
    requests.push({ host, path });
    const send = (status, type, body, headers = {}) => {
      res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...headers });
      res.end(body);
    };
    if (host === LOCAL_HOST) {
      const name = path.slice(1);
      if (!uiFiles.has(name)) return send(404, 'text/plain', 'not found');
      let body = readFileSync(join(uiDir, name));
      if (name.match(/\.(js|html|css)$/)) body = substitute(body.toString(), origin);
      return send(200, TYPES[extname(name)], body, { 'content-security-policy': csp });
    }
    if (path === '/robots.txt') return send(200, 'text/plain', 'User-agent: *\n');
    if (extra.has(path)) return send(200, TYPES['.html'], extra.get(path));
    if (path === '/favicon.ico') return send(404, 'text/plain', '');
    return send(200, TYPES['.html'], SITE_PAGE);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  port = server.address().port;
  origin = `https://${SITE_HOST}:${port}`;
  csp = contentSecurityPolicy(origin);

  return {
    origin,
    host: SITE_HOST,
    wwwOrigin: `https://www.${SITE_HOST}:${port}`,
    otherOrigin: `https://other.test:${port}`,
    localOrigin: `https://${LOCAL_HOST}:${port}`,
    local: (path) => `https://${LOCAL_HOST}:${port}/${path}`,
    site: (path) => origin + path,
    sitePage: (path, html) => extra.set(path, html),
    requests,
    overlay: () => substitute(readFileSync(join(ROOT, 'web', 'scripts', 'overlay.js'), 'utf8'), origin),
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  };
}

// Chromium as the machine has it, with a fresh profile; the flags keep it from reaching for
// a network that isn't there.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP *.test 127.0.0.1'],
  });
}

// A page in a context of its own. Every navigation it starts is recorded in
// window.__navs and cancelled, so a test sees where the page asked to go and the page
// stays; pass { navigate: true } to let navigations through. Errors of the page's own
// scripts and refusals of the content security policy are collected in `errors`.
export async function openPage(browser, { navigate = false, viewport = { width: 1000, height: 700 }, reducedMotion } = {}) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) errors.push(message.text());
  });
  if (!navigate) {
    await page.addInitScript(() => {
      window.__navs = [];
      navigation.addEventListener('navigate', (event) => {
        window.__navs.push(event.destination.url);
        event.preventDefault();
      });
    });
  }
  page.errors = errors;
  page.navs = () => page.evaluate(() => window.__navs);
  return page;
}

export async function screenshot(target, name, options = {}) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await target.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: 'disabled', ...options });
}

// Starts the server and the browser before a file's tests, hands them to `ready`, and ends
// both after its last test.
export function setUp(ready) {
  const held = {};
  before(async () => {
    held.server = await startServer();
    held.browser = await launchBrowser();
    ready(held.server, held.browser);
  });
  after(async () => {
    await held.browser?.close();
    await held.server?.close();
  });
}
