// The build embeds the local pages and the overlay with the site origin and host written
// in: every embedded file must be its source with the placeholders replaced, and nothing
// else changed.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { ROOT, appConfig } from './harness.mjs';

const build = process.env.KESA_BUILD_DIR || join(ROOT, 'build', 'dev');
const origin = appConfig().site_origin;
const host = new URL(origin).hostname;

// path → bytes, read back from a generated source: a byte array per file and a table of
// paths naming them.
function embedded(name) {
  const source = readFileSync(join(build, 'generated', name), 'utf8');
  const arrays = new Map();
  for (const [, index, body] of source.matchAll(/data_(\d+)\[\] = \{\n([^}]*)\};/g)) {
    arrays.set(index, Buffer.from(body.match(/0x[0-9a-f]{2}/g).map((b) => parseInt(b, 16)).slice(0, -1)));
  }
  const files = new Map();
  for (const [, path, index, size] of source.matchAll(/\{"([^"]+)", std::string_view\(reinterpret_cast<const char\*>\(data_(\d+)\), (\d+)\)\}/g)) {
    const bytes = arrays.get(index);
    assert.equal(bytes.length, Number(size), path);
    files.set(path, bytes);
  }
  return files;
}

function expected(path) {
  const bytes = readFileSync(path);
  if (!/\.(js|html|css)$/.test(path)) return bytes;
  return Buffer.from(bytes.toString().replaceAll('__KESA_SITE_ORIGIN__', origin).replaceAll('__KESA_SITE_HOST__', host));
}

test('the local pages carry the site origin', () => {
  const files = embedded('embed_ui_file.cpp');
  assert.deepEqual([...files.keys()].sort(), readdirSync(join(ROOT, 'web', 'pages')).sort());
  for (const [path, bytes] of files) assert.ok(bytes.equals(expected(join(ROOT, 'web', 'pages', path))), path);
  assert.ok(files.get('offline.js').includes(`'${origin}'`));
});

test('the overlay carries the site origin and host', () => {
  const overlay = embedded('embed_core_resource.cpp').get('overlay.js');
  assert.ok(overlay.equals(expected(join(ROOT, 'web', 'scripts', 'overlay.js'))));
  // The marks left are written in when the script runs: the run's push key by the app, how it
  // asks the app by the adapter.
  assert.ok(!overlay.toString().replaceAll("'__KESA_PUSH_KEY__'", '').replaceAll("'__KESA_ASK_BY__'", '').includes('__KESA_'));
  assert.ok(overlay.includes("const PUSH_KEY = '__KESA_PUSH_KEY__';"));
  assert.ok(overlay.includes(`const SITE = '${origin}';`) && overlay.includes(`const SITE_HOST = '${host}';`));
});
