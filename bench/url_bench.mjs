// Node's built-in URL and kesa_bench's URL benchmarks over the same conformance inputs, in one
// run: prints URLs per second for both and the ratio. Called by scripts/url-bench.sh.
//   node url_bench.mjs KESA_BENCH TESTDATA_DIR WORK_DIR
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [bench, testdataDir, workDir] = process.argv.slice(2);

// The cases both parsers accept: the conformance cases that expect success, less the few
// Node 20 refuses (a throw would cost Node far more than a parse).
const parse = ([input, base]) => (base === null ? new URL(input) : new URL(input, base));
const accepts = (c) => {
  try {
    parse(c);
    return true;
  } catch {
    return false;
  }
};
const cases = JSON.parse(readFileSync(join(testdataDir, 'urltestdata.json'), 'utf8'))
  .filter((t) => typeof t === 'object' && !t.failure)
  .map((t) => [t.input, t.base])
  .filter(accepts);
const list = join(workDir, 'url-bench-cases.json');
writeFileSync(list, JSON.stringify(cases));

function nodeRate(seconds) {
  let sink = 0;
  let rounds = 0;
  const start = process.hrtime.bigint();
  const until = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < until) {
    for (const c of cases) sink += parse(c).href.length;
    ++rounds;
    now = process.hrtime.bigint();
  }
  if (sink === 0) console.log('');  // keeps the work observable
  return (rounds * cases.length) / (Number(now - start) / 1e9);
}

nodeRate(1);  // warm-up: let the JIT settle
const node = nodeRate(3);
const report = JSON.parse(
  execFileSync(bench, ['--benchmark_filter=BM_Url', '--benchmark_format=json', '--benchmark_min_time=3'], {
    env: { ...process.env, KESA_URL_BENCH_CASES: list },
    encoding: 'utf8',
  }),
);
const rate = (name) => report.benchmarks.find((b) => b.name === name).items_per_second;
const ours = rate('BM_UrlParse');
const oursHref = rate('BM_UrlParseHref');
const fmt = (n) => Math.round(n).toLocaleString('en-US');
console.log(`${cases.length} conformance inputs (each with its base), Node ${process.version}`);
console.log(`  kesa url::parse          ${fmt(ours).padStart(12)} URLs/s  (${(ours / node).toFixed(2)}x Node)`);
console.log(`  kesa url::parse + href() ${fmt(oursHref).padStart(12)} URLs/s  (${(oursHref / node).toFixed(2)}x Node)`);
console.log(`  Node new URL(...).href   ${fmt(node).padStart(12)} URLs/s`);
