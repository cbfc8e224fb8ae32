// Benchmark, run by hand (bench/attack_bench.py runs it): COUNT loads of the
// import page in chromium, each in a new context so each opens its own
// connections, waiting for the page to have its session. Prints one JSON line:
// the loads that completed and the slowest in ms.
//
//   node tests/browser/bench_page_loads.mjs PAGE_URL [COUNT]
import { launchChromium } from './lib.mjs';

const [url, countArg] = process.argv.slice(2);
if (!url) {
  console.error('usage: bench_page_loads.mjs PAGE_URL [COUNT]');
  process.exit(2);
}
const count = Number(countArg || 20);
const browser = await launchChromium();
let loaded = 0;
let slowest = 0;
const failures = [];
try {
  for (let i = 0; i < count; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const started = Date.now();
    try {
      const session = page.waitForResponse((r) => r.url().endsWith('/api/import-session'), { timeout: 30000 });
      const reply = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
      if (reply.status() !== 200 || (await session).status() !== 200) throw new Error('status ' + reply.status());
      loaded += 1;
      slowest = Math.max(slowest, Date.now() - started);
    } catch (e) {
      failures.push(e.message.split('\n')[0]);
    }
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify({ loaded, count, slowest, failures }));
