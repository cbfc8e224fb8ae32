// Benchmark, run by hand (not a test): the import page hashing 16 models of
// 16 MiB in chromium, and how long the page's main thread is ever blocked
// meanwhile (the longest gap between animation frames, and long tasks).
//
//   node tests/browser/bench_hashing.mjs build/release/LumenkiteImport [ROUNDS]
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, 'node_modules', 'playwright-core', 'index.mjs'));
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
const child = spawn(program, ['--no-browser', '--target', 'bench@robot.invalid'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
const browser = await chromium.launch({
  executablePath: fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : 'chromium',
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
});
try {
  const results = [];
  for (let r = 0; r < rounds; r++) {
    const page = await browser.newPage();
    await page.addInitScript(() => {
      window.lkLongTasks = [];
      new PerformanceObserver((l) => l.getEntries().forEach((e) => window.lkLongTasks.push(e.duration)))
        .observe({ type: 'longtask', buffered: true });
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
    const started = Date.now();
    await page.setInputFiles('#file-input', files);
    // Random bytes are refused by the page's model check, which runs after each digest.
    await page.locator('#status', { hasText: /^已选择 16 个文件/ }).waitFor({ timeout: 120000 });
    const ms = Date.now() - started;
    const { gap, longest } = await page.evaluate(() => ({ gap: window.lkMaxGap, longest: Math.max(0, ...window.lkLongTasks) }));
    results.push({ ms, gap, longest });
    await page.close();
  }
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`16 x 16 MiB hashed in the page: median ${median(results.map((x) => x.ms))} ms of ${rounds}; ` +
    `longest frame gap ${Math.round(Math.max(...results.map((x) => x.gap)))} ms; ` +
    `longest task ${Math.round(Math.max(...results.map((x) => x.longest)))} ms`);
} finally {
  await browser.close();
  child.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
