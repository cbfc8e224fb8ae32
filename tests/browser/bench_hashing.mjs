// Benchmark, run by hand (not a test): the import page hashing 16 models of
// 16 MiB in chromium, against Web Crypto digesting the same bytes already in
// memory, one after another, in the same page; and how long the page's main
// thread is ever blocked meanwhile (the longest gap between animation frames,
// and long tasks).
//
//   node tests/browser/bench_hashing.mjs build/release/LumenkiteImport [ROUNDS]
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchChromium, startProgram, stopProgram } from './lib.mjs';

const [program, roundsArg] = process.argv.slice(2);
if (!program) {
  console.error('usage: bench_hashing.mjs PROGRAM [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsArg || 5);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-hash-bench-'));
const files = [];
for (let i = 0; i < 16; i++) {
  const p = path.join(dir, `model-${String(i).padStart(2, '0')}.onnx`);
  fs.writeFileSync(p, randomBytes(16 * 1024 * 1024));
  files.push(p);
}

// The page only needs its session; no robot is reached.
const { child, url } = await startProgram(program, 'bench@robot.invalid');
const browser = await launchChromium();
try {
  const results = [];
  for (let r = 0; r < rounds; r++) {
    const page = await browser.newPage();
    // Timed in the page: from the choice reaching the page to the status
    // line that says all 16 are judged.
    await page.addInitScript(() => {
      window.lkLongTasks = [];
      new PerformanceObserver((l) => l.getEntries().forEach((e) => window.lkLongTasks.push(e.duration)))
        .observe({ type: 'longtask', buffered: true });
      document.addEventListener('change', () => { window.lkChosenAt = performance.now(); }, true);
      document.addEventListener('DOMContentLoaded', () => {
        const status = document.getElementById('status');
        new MutationObserver(() => {
          if (/^已选择 16 个文件/.test(status.textContent) && !window.lkDoneAt) window.lkDoneAt = performance.now();
        }).observe(status, { childList: true, characterData: true, subtree: true });
      });
    });
    await page.goto(url);
    await page.locator('#import:disabled').waitFor();
    await page.locator('body[data-check]').waitFor({ state: 'attached' });
    await page.evaluate(() => {
      window.lkMaxGap = 0;
      let last = performance.now();
      const tick = (t) => { window.lkMaxGap = Math.max(window.lkMaxGap, t - last); last = t; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      window.lkLongTasks.length = 0;
    });
    await page.setInputFiles('#file-input', files);
    // Random bytes are refused by the page's model check, which runs after each digest.
    await page.locator('#status', { hasText: /^已选择 16 个文件/ }).waitFor({ timeout: 120000 });
    const page_ = await page.evaluate(() => ({
      ms: window.lkDoneAt - window.lkChosenAt, gap: window.lkMaxGap, longest: Math.max(0, ...window.lkLongTasks) }));

    // The same bytes, read into memory first, then digested one after another.
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'bench-input';
      document.body.appendChild(input);
    });
    await page.setInputFiles('#bench-input', files);
    const digestMs = await page.evaluate(async () => {
      const buffers = await Promise.all(Array.from(document.getElementById('bench-input').files, (f) => f.arrayBuffer()));
      const t = performance.now();
      for (const b of buffers) await crypto.subtle.digest('SHA-256', b);
      return performance.now() - t;
    });
    results.push({ ...page_, digestMs });
    console.log(`round ${r + 1}: page ${Math.round(page_.ms)} ms, in-memory digests ${Math.round(digestMs)} ms, ` +
      `longest task ${Math.round(page_.longest)} ms, longest frame gap ${Math.round(page_.gap)} ms`);
    await page.close();
  }
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const pageMs = median(results.map((x) => x.ms));
  const digestMs = median(results.map((x) => x.digestMs));
  console.log(`16 x 16 MiB hashed in the page: median ${Math.round(pageMs)} ms of ${rounds}; ` +
    `Web Crypto on the same bytes in memory: median ${Math.round(digestMs)} ms; ratio ${(pageMs / digestMs).toFixed(2)}; ` +
    `longest frame gap ${Math.round(Math.max(...results.map((x) => x.gap)))} ms; ` +
    `longest task ${Math.round(Math.max(...results.map((x) => x.longest)))} ms`);
} finally {
  await browser.close();
  await stopProgram(child);
  fs.rmSync(dir, { recursive: true, force: true });
}
