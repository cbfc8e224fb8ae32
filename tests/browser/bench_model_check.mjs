// Benchmark, run by hand (not a test): the import page's model check (the
// program's sources in WebAssembly, in the page's worker) on model files, in
// chromium: the time from handing a file's bytes to the worker to its verdict,
// which covers copying them in and the check (the page's digest is handed in).
//
//   node tests/browser/bench_model_check.mjs build/release/LumenkiteImport MODEL... [--rounds N]
// For the worst cases: build/bench/lk_modelcheck_bench --write DIR writes them.
import fs from 'node:fs';
import path from 'node:path';

import { launchChromium, startProgram, stopProgram } from './lib.mjs';

const args = process.argv.slice(2);
const roundsAt = args.indexOf('--rounds');
const rounds = roundsAt >= 0 ? Number(args.splice(roundsAt, 2)[1]) : 5;
const [program, ...models] = args;
if (!program || models.length === 0) {
  console.error('usage: bench_model_check.mjs PROGRAM MODEL... [--rounds N]');
  process.exit(2);
}

const { child, url } = await startProgram(program, 'bench@robot.invalid');
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  // The models reach the page through a route of the test, not the program.
  await page.route('**/bench-model/*', (route) =>
    route.fulfill({ body: fs.readFileSync(models[Number(route.request().url().split('/').pop())]) }));
  await page.goto(url);
  console.log('model                          bytes   page check ms (best, median)   verdict');
  for (let i = 0; i < models.length; i++) {
    const r = await page.evaluate(async ([index, n]) => {
      const bytes = await (await fetch('/bench-model/' + index)).arrayBuffer();
      const worker = new Worker('lumenkite-model-check-worker.js');
      const replies = [];
      let wake = null;
      worker.onmessage = (ev) => { replies.push(ev.data); if (wake) wake(); };
      const next = () => new Promise((resolve) => { wake = () => { wake = null; resolve(replies.shift()); };
        if (replies.length) wake(); });
      const ready = await next();
      if (!ready.ready) return { error: 'the check did not load' };
      const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
        (b) => b.toString(16).padStart(2, '0')).join('');
      const times = [];
      let verdict;
      for (let k = 0; k < n; k++) {
        const copy = bytes.slice(0);
        const t = performance.now();
        worker.postMessage({ id: k + 1, name: 'candidate-' + digest + '.onnx', bytes: copy, digest }, [copy]);
        verdict = (await next()).verdict;
        times.push(performance.now() - t);
      }
      worker.terminate();
      times.sort((a, b) => a - b);
      return { size: bytes.byteLength, best: times[0], median: times[Math.floor(n / 2)], verdict };
    }, [i, rounds]);
    if (r.error) throw new Error(r.error);
    console.log(`${path.basename(models[i]).padEnd(24)} ${String(r.size).padStart(11)}   ` +
      `${r.best.toFixed(1).padStart(8)} ${r.median.toFixed(1).padStart(8)}             ${r.verdict || 'ok'}`);
  }
} finally {
  await browser.close();
  await stopProgram(child);
}
