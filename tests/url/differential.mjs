// Differential check of the URL parser against Node's built-in URL, which implements the
// same Standard: inputs generated from a grammar of URL pieces with a fixed seed go through
// `kesa-probe url` in one process, and every answer must equal Node's, field for field.
//
//   node differential.mjs PROBE TESTDATA_DIR [COUNT] [SEED]
//
// Node 20's parser is behind the current Standard in a few places. Each such class is listed
// in NODE_BEHIND with the conformance case that shows it, and a difference is accepted only
// when bringing Node's answer up to the Standard in that one way gives exactly ours.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { domainToUnicode } from 'node:url';

const [probe, testdataDir, countArg, seedArg] = process.argv.slice(2);
const COUNT = Number(countArg ?? 120000);
const SEED = Number(seedArg ?? 20240611);
const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];

// mulberry32: small, fast and the same on every machine.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = rng(SEED);
const pick = (list) => list[Math.floor(random() * list.length)];
const maybe = (p, f) => (random() < p ? f() : '');
const repeat = (max, f) => Array.from({ length: Math.floor(random() * (max + 1)) }, f).join('');

// The grammar's pieces.
const SPECIAL = ['http', 'https', 'ws', 'wss', 'ftp', 'HTTP', 'hTTps', 'WSS', 'Ftp'];
const NON_SPECIAL = ['kesa', 'KESA', 'foo', 'sc', 'web+demo', 'a.b-c+d', 'git', 'x1'];
const OPAQUE_SCHEMES = ['mailto', 'data', 'blob', 'about', 'javascript', 'urn', 'tel', 'kesa'];
const AFTER_SCHEME = ['://', '://', '://', ':', ':/', ':\\\\', ':///', ':\\/', ':/\\', ':////'];
const CREDENTIALS = [
  'user@', 'user:pass@', ':@', 'u:@', ':p@', '@', 'a@b@', 'us%3Aer:p%40ss@', '\u00fcser:p\u00e4ss@', 'a:b:c@',
  'a b:c"d@', 'x\\y@', '%zz@', 'u/v@',
];
const DOMAINS = [
  'example.com', 'EXAMPLE.com', 'kesa.gg', 'www.kesa.gg', 'Kesa.GG', 'open', 'OPEN', 'a.b.c', 'localhost',
  'LocalHost', 'xn--nxasmm1c.com', 'example.com.', 'a..b', 'a-b_c', 'x', 'shop.kesa.gg', '123abc', 'a.0x',
  'checkout.stripe.com',
];
const IPV4 = [
  '127.0.0.1', '0x7f.1', '0177.0.0.1', '2130706433', '127.1', '0x7F000001', '1.2.3.4.', '256.0.0.1',
  '1.2.3.4.5', '0x', '09', '1.0x', '999999999999', '0', '0.0.0.0', '255.255.255.255', '4294967296', '1.2.3.09',
  '0x100.1', '1.256', '0Xffffffff', '00.00.00.00', '1..2', '.1',
];
const IPV6 = [
  '[::1]', '[0:0::1]', '[1:2:3:4:5:6:7:8]', '[::ffff:192.168.0.1]', '[1::]', '[::]', '[1:0:0:2::3:0]',
  '[1:2::3:4:5:6]', '[0000:0000:0000:0000:0000:0000:0000:0001]', '[ABCD::EF]', '[::1', '[1::2::3]', '[g::]',
  '[::127.0.0.1.2]', '[::1.2.3]', '[1:2:3:4:5:6:7:8:9]', '[:1]', '[1:]', '[::ffff:1.2.3.4]', '[1:2:3:4:5:6:1.2.3.4]',
  '[::01.2.3.4]', '[%31::1]', '[1::2]:', '[::1]x',
];
const ESCAPED_HOSTS = ['%6b%65%73%61.gg', 'ex%2Eample', '%30', 'exa%23mple', '%zz', 'a%20b', '%E2%80%8B', '%41.com', '%00'];
const ODD_HOSTS = ['a b', 'a<b', 'a^b', 'a|b', 'xn--', 'a%b', 'a\u007fb', 'a"b', 'a{b}', '!$&\'()*+,;=', 'a`b', '~'];
const UNICODE_HOSTS = [
  'm\u00fcnchen.de', 'fa\u00df.de', '\u00c9XAMPLE.com', 'b\u00fccher.example', '\u4f8b\u3048.\u30c6\u30b9\u30c8',
  '\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com', 'a\u3002b', 'a\uff0eb', '\u03b2\u03cc\u03bb\u03bf\u03c2.com',
  'k\u00e9sa.gg', '\u0440\u0444.example', 'xn--zca.\u00df', 'a\u00adb.com', 'KESA\uff0eGG', '\u00df',
];
const PORTS = ['', ':', ':80', ':443', ':21', ':8080', ':0', ':65535', ':65536', ':0080', ':x', ':99999999999', ':8443', ': 1'];
const SEGMENTS = [
  'a', 'b', 'app', 'native', 'update-now', '.', '..', '%2e', '%2E', '.%2e', '%2e.', '%2E%2e', '...', '%2f',
  'a%2fb', 'c:', 'C|', 'x y', '\u00fc', '%', '%zz', '%41', '{}', '^', '`', '"', '<>', 'a\\b', '', '?', '#', '%2e%2E',
  '\u{20000}', "'", '|', '[]', '@', ':', ';=', '~', '\u0000', '\u001f', '\u007f',
];
const SLASHES = ['/', '/', '/', '\\', '//', '\\/'];
const QUERIES = ['', '?', '?a=b', '?a b', '?\'"<>', '?\u00fc', '??', '?%zz', '?x=1&y=%41', '?`{}^', '?#', '?\ud83d\ude00'];
const FRAGMENTS = ['', '#', '#x', '#a b', '#`', '#\u00fc', '##', '#<">', '#%zz', '#?q', '#\ud83d\ude00'];
const OPAQUE_BODIES = [
  'blank', 'x@y.z', 'text/plain,hello world', 'https://kesa.gg/uuid', 'alert(1)', 'isbn:123', '+1 555',
  'a  ', 'a ', ' b', 'open/x', '%zz', '\u00fc', 'x\\y', '{}', '', '\ud83d\ude00',
];
const BASES = [
  'http://example.org/foo/bar', 'https://kesa.gg/a/b?q#f', 'https://user:pw@kesa.gg:8443/a/', 'file:///C:/dir/file',
  'file://host/share/x', 'file:///tmp/x', 'sc://host/a/b', 'sc:/a/b', 'sc:a', 'about:blank', 'mailto:x@y', 'kesa://open/x',
  'http://[::1]/', 'ws://h', null,
];
const RELATIVE = [
  '//host/x', '/abs', 'rel', '../x', '?q', '#f', '', '\\\\host\\x', 'C|/x', '/C:/x', '..', '.', 'http:rel',
  'https:/x', 'sc:rel', '///x', '/..//x', 'a/./b/../c', 'file:x', 'file:/x', '//', '\\x',
];
const NOISE = ['\t', '\n', '\r'];
const EDGE = [' ', '\u0000', '\u001f', '\u000b', '  '];

function host() {
  return pick([pick(DOMAINS), pick(DOMAINS), pick(IPV4), pick(IPV6), pick(ESCAPED_HOSTS), pick(ODD_HOSTS),
    pick(UNICODE_HOSTS), '']);
}
function path() {
  return repeat(5, () => pick(SLASHES) + pick(SEGMENTS) + maybe(0.2, () => pick(SEGMENTS)));
}
function tail() {
  return pick(QUERIES) + pick(FRAGMENTS);
}

function generate() {
  let input;
  let base = null;
  switch (Math.floor(random() * 5)) {
    case 0:
    case 1:
      input = pick(SPECIAL) + pick(AFTER_SCHEME) + maybe(0.2, () => pick(CREDENTIALS)) + host() + pick(PORTS) + path() + tail();
      break;
    case 2:
      input = pick(NON_SPECIAL) + pick(AFTER_SCHEME) + maybe(0.2, () => pick(CREDENTIALS)) + host() + pick(PORTS) + path() + tail();
      break;
    case 3:
      input = random() < 0.7
        ? pick(OPAQUE_SCHEMES) + ':' + pick(OPAQUE_BODIES) + maybe(0.3, () => pick([' ', '  ', ' \t '])) + tail()
        : 'file' + pick([':', ':/', '://', ':///', ':\\\\', ':////']) + maybe(0.4, host) + path() + tail();
      break;
    default:
      input = pick(RELATIVE) + path() + tail();
      base = pick(BASES);
  }
  // Tabs and newlines anywhere, C0 controls and spaces at either end.
  if (random() < 0.15) {
    const at = Math.floor(random() * (input.length + 1));
    input = input.slice(0, at) + pick(NOISE) + input.slice(at);
  }
  if (random() < 0.1) input = pick(EDGE) + input + maybe(0.5, () => pick(EDGE));
  return { input: input.toWellFormed(), base };
}

function node(input, base) {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(FIELDS.map((f) => [f, u[f]]));
  } catch {
    return { failure: true };
  }
}

const canonical = (o) => JSON.stringify(Object.keys(o).sort().map((k) => [k, o[k]]));
const same = (a, b) => canonical(a) === canonical(b);

// Replaces the path in an answer, keeping href in step: the path ends at the first "?" or
// "#" of href, since neither appears unencoded before it.
function withPathname(answer, pathname) {
  const tail = answer.href.search(/[?#]/);
  const cut = tail === -1 ? answer.href.length : tail;
  return { ...answer, pathname, href: answer.href.slice(0, cut - answer.pathname.length) + pathname + answer.href.slice(cut) };
}

const opaque = (answer) => !answer.failure && answer.host === '' && !answer.pathname.startsWith('/') && answer.pathname !== '';
// The input as the parser's state machine sees it.
const cleaned = (input) => input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
const hasOpaquePath = (base) => base !== null && opaque(node(base, null));
const mapStrings = (answer, f) => Object.fromEntries(Object.entries(answer).map(([k, v]) => [k, typeof v === 'string' ? f(v) : v]));
// "xn--" spelled "xm--" and back, keeping the case of the letter.
const swapAce = (text, from, to) =>
  text.replace(new RegExp(`x${from}--`, 'gi'), (m) => m[0] + (m[1] === m[1].toUpperCase() ? to.toUpperCase() : to) + '--');
// A path segment that begins like a Windows drive letter but is longer ("c:app").
const DRIVE_LIKE = /(^|[/\\])([a-zA-Z])[:|](?=[^/\\?#])/;

// Where Node 20 is behind the Standard. Each class either rewrites the input so that Node's
// fault cannot arise (`rewrite` gives the input, the base and how to read Node's answer back)
// or brings Node's answer up to the Standard in that one respect (`upgrade`); both give null
// when they do not apply. `shownBy` is a conformance case that Node gets wrong the same way;
// where the suite has none, `edit` changes the nearest case in a way that, by the Standard's
// algorithm, leaves its answer as it is.
const NODE_BEHIND = [
  {
    name: 'an ASCII host is only lower-cased, even with labels that start with "xn--"',
    shownBy: { input: 'http://a.b.c.xn--pokxncvks' },
    rewrite: (input, base, theirs) =>
      theirs.failure && /xn--/i.test(input) && !/xm--/i.test(input + base)
        ? [swapAce(input, 'n', 'm'), base, (answer) => mapStrings(answer, (v) => swapAce(v, 'm', 'n'))]
        : null,
  },
  {
    name: 'only a segment of exactly a drive letter and ":" survives ".." in a file URL',
    shownBy: { input: '..', base: 'file:///ab:/', edit: (input) => [input, 'file:///a:b/'] },
    rewrite: (input, base, theirs) =>
      (theirs.protocol === 'file:' || /^file:/i.test(input)) && DRIVE_LIKE.test(`${input} ${base}`)
        ? [input.replaceAll(new RegExp(DRIVE_LIKE, 'g'), '$1$2_'), base?.replaceAll(new RegExp(DRIVE_LIKE, 'g'), '$1$2_') ?? null, (a) => a]
        : null,
  },
  {
    name: 'against a base with an opaque path only a fragment resolves, whatever follows',
    shownBy: { input: '?i', base: 'sc:sd', edit: (input, base) => [input + '#', base] },
    upgrade: (answer, input, base) =>
      !answer.failure && hasOpaquePath(base) && !/^([a-z][a-z0-9+.-]*:|#)/i.test(input) ? { failure: true } : null,
  },
  {
    name: 'a double-dot segment that empties the path leaves the empty segment',
    shownBy: { input: 'about:/../', edit: (input, base) => [input.slice(0, -1), base] },
    upgrade: (answer, input) =>
      !answer.failure && answer.pathname === '' && /(^|[/\\])(\.|%2e){2}([?#]|$)/i.test(input) ? withPathname(answer, '/') : null,
  },
  {
    name: '"^" in a path is encoded as %5E',
    shownBy: { input: "foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~" },
    upgrade: (answer) =>
      !answer.failure && !opaque(answer) && answer.pathname.includes('^') ? withPathname(answer, answer.pathname.replaceAll('^', '%5E')) : null,
  },
  {
    name: 'a space at the end of an opaque path before "?" or "#" is encoded as %20',
    shownBy: { input: 'non-special:opaque  ?hi' },
    upgrade: (answer) => {
      if (!opaque(answer) || !answer.pathname.endsWith(' ')) return null;
      const next = answer.href[answer.protocol.length + answer.pathname.length];
      return next === '?' || next === '#' ? withPathname(answer, answer.pathname.slice(0, -1) + '%20') : null;
    },
  },
];

// Brings Node's answer up to the Standard in every respect that applies, trying the fewest
// rewrites first: the names of the classes that explain the difference, or null.
function explained(rawInput, base, theirs, ours) {
  const rewrites = NODE_BEHIND.filter((b) => b.rewrite);
  for (let mask = 0; mask < 1 << rewrites.length; ++mask) {
    const chosen = rewrites.filter((_, i) => mask & (1 << i));
    const reasons = [];
    const readBack = [];
    let rewritten = [cleaned(rawInput), base];
    for (const behind of chosen) {
      const r = behind.rewrite(...rewritten, theirs);
      if (!r) break;
      rewritten = r.slice(0, 2);
      readBack.push(r[2]);
      reasons.push(behind.name);
    }
    if (reasons.length !== chosen.length) continue;
    let answer = mask === 0 ? theirs : readBack.reduce((a, f) => f(a), node(...rewritten));
    for (const behind of NODE_BEHIND.filter((b) => b.upgrade)) {
      const upgraded = behind.upgrade(answer, ...rewritten);
      if (!upgraded) continue;
      answer = upgraded;
      reasons.push(behind.name);
    }
    if (reasons.length > 0 && same(answer, ours)) return reasons;
  }
  return null;
}

// Where we are behind instead: UTS #46 lets a non-ASCII label hold symbols and the ASCII
// punctuation that is not a forbidden domain code point, IDNA2008 (so libidn2) does not. The
// conformance test lists the same limit. Those inputs are counted, not compared.
function beyondLibidn2(theirs, ours) {
  if (!ours.failure || theirs.failure) return false;
  return domainToUnicode(theirs.hostname).split('.').some((label, i) =>
    theirs.hostname.split('.')[i]?.startsWith('xn--') && /[^\p{L}\p{M}\p{N}-]/u.test(label));
}

// Each class must still be shown by its conformance case: once Node follows the Standard
// there, the class goes.
const testdata = JSON.parse(readFileSync(join(testdataDir, 'urltestdata.json'), 'utf8'));
let failed = false;
for (const behind of NODE_BEHIND) {
  const { input, base = null, edit = (i, b) => [i, b] } = behind.shownBy;
  const test = testdata.find((t) => typeof t === 'object' && t.input === input && t.base === base);
  const want = test.failure ? { failure: true } : Object.fromEntries(FIELDS.map((f) => [f, test[f]]));
  const [shownInput, shownBase] = edit(input, base);
  if (same(node(shownInput, shownBase), want)) {
    console.error(`Node now follows the Standard on ${JSON.stringify([shownInput, shownBase])}: drop the class "${behind.name}"`);
    failed = true;
  }
}

const cases = Array.from({ length: COUNT }, generate);
const child = spawn(probe, ['url'], { stdio: ['pipe', 'pipe', 'inherit'] });
let output = '';
child.stdout.setEncoding('utf8');
child.stdout.on('data', (chunk) => (output += chunk));
child.stdin.end(cases.map((c) => JSON.stringify(c)).join('\n') + '\n');
const code = await new Promise((resolve) => child.on('close', resolve));
const lines = output.split('\n').filter((l) => l !== '');
if (code !== 0 || lines.length !== cases.length) {
  console.error(`kesa-probe url exited ${code} after ${lines.length} of ${cases.length} answers`);
  process.exit(1);
}

const accepted = new Map();
let differences = 0;
let libidn2 = 0;
cases.forEach(({ input, base }, i) => {
  const ours = JSON.parse(lines[i]);
  const theirs = node(input, base);
  if (same(ours, theirs)) return;
  if (beyondLibidn2(theirs, ours)) {
    ++libidn2;
    return;
  }
  const reasons = explained(input, base, theirs, ours);
  if (reasons) {
    for (const reason of reasons) accepted.set(reason, (accepted.get(reason) ?? 0) + 1);
    return;
  }
  if (++differences <= 20) {
    console.error(`difference for ${JSON.stringify(input)} base ${JSON.stringify(base)}\n  node ${JSON.stringify(theirs)}\n  ours ${JSON.stringify(ours)}`);
  }
});

const failures = lines.filter((l) => l.startsWith('{"failure"')).length;
console.log(`${cases.length} inputs (seed ${SEED}), ${failures} failures by both, ${differences} unexplained differences`);
for (const [reason, n] of accepted) console.log(`  ${n} where Node is behind: ${reason}`);
console.log(`  ${libidn2} left out where libidn2 refuses a host that UTS #46 allows`);
process.exit(failed || differences > 0 ? 1 : 0);
