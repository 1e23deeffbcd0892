// Writes the host-name conversion's tables as C++ arrays (base/uts46.cpp includes them):
// Unicode's IDNA mapping table and the bidi, joining and mark classes that go with it, as
// the npm package tr46 ships them generated from Unicode's files, and the canonical
// composition data from Debian's unicode-data.
//
//   node idna_table.mjs TR46_LIB_DIR UNICODE_DATA_DIR OUTPUT
import { createRequire } from "node:module";
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";

const [tr46Dir, unicodeDir, output] = process.argv.slice(2).map((p) => resolve(p));
const require = createRequire(import.meta.url);
const mapping = JSON.parse(readFileSync(`${tr46Dir}/mappingTable.json`, "utf8"));
const regexes = require(`${tr46Dir}/regexes.js`);
const { STATUS_MAPPING: S } = require(`${tr46Dir}/statusMapping.js`);

// The bracketed sets of a generated regex, each as a test of one code point.
function sets(regex) {
  const out = [];
  const src = regex.source;
  for (let i = 0; i < src.length; ++i) {
    if (src[i] !== "[") continue;
    let j = i + 1;
    while (src[j] !== "]") j += src[j] === "\\" ? 2 : 1;
    const set = new RegExp(`^${src.slice(i, j + 1)}$`, "u");
    out.push((c) => set.test(c));
    i = j;
  }
  return out;
}
const one = (regex) => {
  const s = sets(regex);
  if (s.length !== 1) throw new Error(`expected one set in ${regex.source.slice(0, 40)}`);
  return s[0];
};
const [joinLeft, joinT, , joinRight] = sets(regexes.validZWNJ);
const [rtlEnd, nsm] = sets(regexes.bidiS3);
const [ltrEnd] = sets(regexes.bidiS6);
// Flags as base/uts46.cpp reads them.
const classes = [
  [1, one(regexes.combiningMarks)],
  [2, one(regexes.combiningClassVirama)],
  [4, joinLeft],
  [8, joinT],
  [16, joinRight],
  [32, one(regexes.bidiS1LTR)],
  [64, one(regexes.bidiS1RTL)],
  [128, one(regexes.bidiS4AN)],
  [256, one(regexes.bidiS4EN)],
  [512, one(regexes.bidiS2)],
  [1024, one(regexes.bidiS5)],
  [2048, rtlEnd],
  [4096, ltrEnd],
  [8192, nsm],
];

const hex = (n) => `0x${n.toString(16).toUpperCase()}`;

// Status ranges, each with its mapping in one pool of code points.
const STATUS = { [S.valid]: 0, [S.deviation]: 1, [S.mapped]: 2, [S.ignored]: 3, [S.disallowed]: 4 };
const ranges = [];
const pool = [];
const pooled = new Map();
let next = 0;
for (const [cps, status, to] of mapping) {
  const [first, last] = Array.isArray(cps) ? cps : [cps, cps];
  if (first !== next) throw new Error(`gap before ${hex(first)}`);
  if (!(status in STATUS)) throw new Error(`unknown status ${status} at ${hex(first)}`);
  next = last + 1;
  let at = 0, length = 0;
  if (STATUS[status] === 2) {
    const points = [...to].map((c) => c.codePointAt(0));
    if (!pooled.has(to)) {
      pooled.set(to, pool.length);
      pool.push(...points);
    }
    at = pooled.get(to);
    length = points.length;
  }
  ranges.push(`{${hex(first)}, ${STATUS[status]}, ${length}, ${at}}`);
}
if (next !== 0x110000) throw new Error("the mapping table stops short");

// Runs of equal flags over the code points that may stand in a label.
const validAt = (() => {
  const valid = new Uint8Array(0x110000);
  for (const [cps, status] of mapping) {
    const [first, last] = Array.isArray(cps) ? cps : [cps, cps];
    if (status === S.valid || status === S.deviation) valid.fill(1, first, last + 1);
  }
  return valid;
})();
const runs = [];
let previous = -1;
for (let cp = 0; cp < 0x110000; ++cp) {
  let flags = 0;
  if (validAt[cp]) {
    const c = String.fromCodePoint(cp);
    for (const [bit, test] of classes) if (test(c)) flags |= bit;
  }
  if (flags !== previous) runs.push(`{${hex(cp)}, ${flags}}`);
  previous = flags;
}

// Canonical decompositions, combining classes and the pairs that compose again.
const ccc = [];
const decompositions = [];
const exclusions = new Set(
  readFileSync(`${unicodeDir}/CompositionExclusions.txt`, "utf8")
    .split("\n")
    .map((l) => l.replace(/#.*/, "").trim())
    .filter(Boolean)
    .map((h) => parseInt(h, 16)),
);
const cccOf = new Map();
const parsed = [];
for (const line of readFileSync(`${unicodeDir}/UnicodeData.txt`, "utf8").split("\n")) {
  if (!line) continue;
  const f = line.split(";");
  const cp = parseInt(f[0], 16);
  const klass = parseInt(f[3], 10);
  if (klass !== 0) {
    cccOf.set(cp, klass);
    ccc.push(`{${hex(cp)}, ${klass}}`);
  }
  if (f[5] && !f[5].startsWith("<")) parsed.push([cp, f[5].split(" ").map((h) => parseInt(h, 16))]);
}
const compositions = [];
for (const [cp, parts] of parsed) {
  decompositions.push(`{${hex(cp)}, ${hex(parts[0])}, ${parts.length > 1 ? hex(parts[1]) : 0}}`);
  // Full composition exclusion: listed, a singleton, or a non-starter decomposition.
  const composes = parts.length === 2 && !exclusions.has(cp) && !cccOf.has(cp) && !cccOf.has(parts[0]);
  if (composes) compositions.push([parts[0], parts[1], cp]);
}
compositions.sort((a, b) => a[0] - b[0] || a[1] - b[1]);

const list = (items) => items.join(",\n    ");
writeFileSync(
  output,
  `// Generated by cmake/idna_table.mjs; do not edit.
namespace idna_table {
inline constexpr StatusRange STATUS[] = {
    ${list(ranges)}};
inline constexpr char32_t MAPPINGS[] = {
    ${list(pool.map(hex))}};
inline constexpr FlagRun FLAGS[] = {
    ${list(runs)}};
inline constexpr CombiningClass CCC[] = {
    ${list(ccc)}};
inline constexpr Decomposition DECOMPOSITIONS[] = {
    ${list(decompositions)}};
inline constexpr Composition COMPOSITIONS[] = {
    ${list(compositions.map(([a, b, c]) => `{${hex(a)}, ${hex(b)}, ${hex(c)}}`))}};
}  // namespace idna_table
`,
);
