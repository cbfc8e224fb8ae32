// The import page on a slow robot link: the progress of the transfer from the
// program's status route, a page reloaded or opened again mid-import, and the
// next step after a login the robot refuses. The demo robot is started with
// its shaped link (robot-sim start --shaped, robot-sim link --rate).
//
// Environment: LK_PROGRAM, LK_ROOT, LK_ARTIFACTS (as the import page test).
// Needs root for the demo robot's login; exits 77 (skipped) otherwise.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium, recordPolicyViolations, startProgram, stopProgram, assertAccessible } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = process.env.LK_ROOT || path.resolve(here, '..', '..');
const PROGRAM = process.env.LK_PROGRAM;
const ARTIFACTS = process.env.LK_ARTIFACTS || path.resolve('test-artifacts', 'browser');
const ROBOT_SIM = path.join(ROOT, 'tools', 'robot-sim', 'robot-sim');
const MODELS = path.join(ROOT, 'release', 'models');
const GUIDE = fs.readFileSync(path.join(ROOT, 'release', 'site', 'lumenkite-user-guide.html'), 'utf8');
// Slow enough for several polls of the status route over a 4 MiB model, fast
// enough for a short test; the SSH client runs ahead of the link by its buffers.
const RATE = 700 * 1024;

if (process.getuid() !== 0) {
  console.log('skipped: the demo robot needs root for its login user');
  process.exit(77);
}
if (!PROGRAM) throw new Error('LK_PROGRAM is not set');

const SSH_FAILED = 'SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。';
const sha256 = (data) => createHash('sha256').update(data).digest('hex');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-progress-'));
fs.chmodSync(work, 0o711);  // the robot's login walks down to its home in here
const robotDir = path.join(work, 'robot');
const files = path.join(work, 'files');
let robot, program, wrongUser, browser;

function robotSim(...args) {
  const r = spawnSync(ROBOT_SIM, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`robot-sim ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout.trim().split('\n');
}

async function shot(page, name, options = { fullPage: true }) {
  const p = path.join(ARTIFACTS, name + '.png');
  // Every state worth a picture is also checked for accessibility faults.
  await assertAccessible(page, name);
  await page.screenshot({ path: p, ...options });
  console.log('screenshot: ' + p);
}

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const made = spawnSync('/usr/bin/python3', [path.join(here, 'make_models.py'), files], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('make_models.py failed: ' + made.stderr);
  const [target, bin] = robotSim('start', robotDir, '--shaped');
  robot = { target, bin };
  // Workspaces in a folder of the test's own: another program's start-up sweep
  // of the temporary folder cannot take them.
  const tmp = path.join(work, 'tmp');
  fs.mkdirSync(tmp);
  const env = { ...process.env, PATH: bin + ':' + process.env.PATH, TMPDIR: tmp };
  program = await startProgram(PROGRAM, target, env);
  // A user the robot does not know: the client ends before it takes a byte.
  wrongUser = await startProgram(PROGRAM, 'nobody-here@robot-sim', env);
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  await stopProgram(program && program.child);
  await stopProgram(wrongUser && wrongUser.child);
  if (robot) robotSim('stop', robotDir);
  fs.rmSync(work, { recursive: true, force: true });
});

// Records, in the page, every change of the transfer's bar and figures and
// every layout shift, so a test can look at the whole course afterwards.
function recorder() {
  window.lkSeen = [];
  window.lkShifts = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.lkShifts.push({ at: e.startTime, value: e.value });
  }).observe({ type: 'layout-shift', buffered: true });
  let previous = '';
  setInterval(() => {
    const bar = document.querySelector('#outcome progress[aria-label="发送到机器人的进度"]');
    if (!bar || getComputedStyle(bar).visibility === 'hidden') return;
    const figures = Array.from(document.querySelectorAll('#outcome .figures span'), (s) => s.textContent);
    const seen = { at: performance.now(), determinate: bar.hasAttribute('value'), value: bar.value, max: bar.max,
                   phase: document.querySelector('#outcome .phase').textContent, amount: figures[0], speed: figures[1] };
    const key = JSON.stringify({ ...seen, at: 0 });
    if (key !== previous) window.lkSeen.push(seen);
    previous = key;
  }, 50);
}

async function openPage(url, viewport = { width: 1000, height: 900 }) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' });
  const violations = await recordPolicyViolations(context);
  const page = await context.newPage();
  page.violations = violations;
  await page.addInitScript(recorder);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  await page.locator('#session-text.mono').waitFor();
  await page.locator('body[data-check]').waitFor({ state: 'attached' });
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.errors, [], 'script errors on the page');
  assert.deepEqual(page.violations, [], 'refused by the content security policy');
  await page.context().close();
}

async function noHorizontalScroll(page) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
  assert.ok(scroll <= client, `page is ${scroll}px wide in a ${client}px window`);
}

async function importFiles(page, paths) {
  await page.setInputFiles('#file-input', paths);
  const button = page.locator('#import:enabled', { hasText: `导入 ${paths.length} 个模型` });
  await button.waitFor();
  await button.click();
}

function stagedFiles(directory) {
  const dir = path.join(robotDir, 'home', directory);
  return Object.fromEntries(fs.readdirSync(dir).map((n) => [n, sha256(fs.readFileSync(path.join(dir, n)))]));
}

// Waits for the import's end; a failure shows the page's outcome and what the
// program and its client wrote.
async function receipt(page) {
  const outcome = page.locator('#outcome.ok, #outcome.fail');
  const told = async () => `${await page.locator('#outcome').textContent()}\nprogram: ${program.errors.join('')}`;
  await outcome.waitFor({ timeout: 120000 }).catch(async (e) => { throw new Error(`no end: ${e.message}\n${await told()}`); });
  assert.equal(await outcome.getAttribute('class'), 'outcome ok', 'the import failed: ' + await told());
}

const candidateName = (file) => `candidate-${sha256(fs.readFileSync(file))}.onnx`;

describe('import page on a slow link', () => {
  test('the bar rises with the bytes the client took and reaches the total; rate and time left are shown; nothing moves', async () => {
    robotSim('link', robotDir, '--rate', String(RATE));
    const page = await openPage(program.url);
    const model = path.join(files, 'four-mib-a.onnx');
    const released = path.join(MODELS, 'walk-flat.onnx');
    await importFiles(page, [model, released]);
    await page.locator('#outcome .figures', { hasText: /速度 .*，还需约/ }).waitFor({ timeout: 30000 });
    // The viewport alone: a full-page shot resizes the page, and a status
    // drawn meanwhile counts as a shift of the whole page.
    await shot(page, '20-sending-slow-link', {});
    await receipt(page);
    const seen = await page.evaluate(() => window.lkSeen);

    const sending = seen.filter((s) => s.determinate);
    assert.ok(sending.length >= 4, 'too few steps of the bar: ' + JSON.stringify(seen));
    const total = sending[0].max;
    // The archive holds both models and the staging script.
    assert.ok(total > 4 * 1024 * 1024 && total < 5 * 1024 * 1024, 'total ' + total);
    for (let i = 1; i < sending.length; i++) {
      assert.equal(sending[i].max, total);
      assert.ok(sending[i].value >= sending[i - 1].value, 'the bar went back');
    }
    const rising = new Set(sending.filter((s) => s.value > 0 && s.value < total).map((s) => s.value));
    assert.ok(rising.size >= 3, 'the bar did not rise in steps: ' + JSON.stringify(sending));
    assert.equal(sending[sending.length - 1].value, total, 'the bar did not reach the total');
    for (const s of sending) {
      const percent = Math.floor(s.value / total * 100);
      assert.equal(s.amount, `已发送 ${(s.value / 1048576).toFixed(1)} MiB，共 ${(total / 1048576).toFixed(1)} MiB（${percent}%）`);
    }
    // The rate shown is the link's, give or take the client's buffers: it fills
    // them at once, and on a loaded machine the polls that fall in that burst
    // weigh more (a median of 2.2 times the link's was seen). The bound catches
    // a wrong unit or clock, not the buffers.
    const rates = sending.map((s) => /^速度 ([\d.]+) (KiB|MiB)\/s，还需约 (?:(\d+) 分 )?(\d+) 秒$/.exec(s.speed)).filter(Boolean)
      .map((m) => Number(m[1]) * (m[2] === 'MiB' ? 1048576 : 1024));
    assert.ok(rates.length >= 2, 'no rate shown: ' + JSON.stringify(sending.map((s) => s.speed)));
    const median = rates.sort((a, b) => a - b)[rates.length >> 1];
    console.log(`rates shown: median ${median} B/s on a ${RATE} B/s link, from ${rates[0]} to ${rates[rates.length - 1]}`);
    assert.ok(median > RATE / 4 && median < RATE * 4, `rate ${median} B/s on a ${RATE} B/s link`);

    // From the first figures to the last, the page did not move.
    const from = sending[0].at, to = seen[seen.length - 1].at;
    const shifts = await page.evaluate(([a, b]) => window.lkShifts.filter((s) => s.at >= a && s.at <= b), [from, to]);
    assert.deepEqual(shifts, [], 'the layout moved during the transfer');

    const rows = await page.locator('#outcome tbody tr').evaluateAll((trs) => trs.map((r) => r.cells[0].textContent));
    assert.deepEqual(rows.sort(), [candidateName(model), 'walk-flat.onnx'].sort());
    await closePage(page);
  });

  test('a page reloaded mid-transfer, and one opened beside it, show the progress and then the receipt', async () => {
    robotSim('link', robotDir, '--rate', String(RATE));
    const page = await openPage(program.url);
    const model = path.join(files, 'four-mib-b.onnx');
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs++; d.dismiss(); });
    await importFiles(page, [model]);
    const bar = page.locator('#outcome progress[aria-label="发送到机器人的进度"]');
    await page.waitForFunction(() => {
      const b = document.querySelector('#outcome progress[aria-label="发送到机器人的进度"]');
      return b && b.hasAttribute('value') && b.value > 0 && b.value < b.max;
    }, null, { timeout: 30000 });

    // Past the upload, leaving asks nothing: the program carries on alone.
    await page.reload();
    assert.equal(dialogs, 0);
    await page.locator('#outcome h2', { hasText: '导入助手正在进行一项导入' }).waitFor();
    await page.locator('#outcome .note', { hasText: '本次导入的文件：four-mib-b.onnx（' + candidateName(model) + '）' }).waitFor();
    const other = await openPage(program.url, { width: 360, height: 800 });
    await other.locator('#outcome h2', { hasText: '导入助手正在进行一项导入' }).waitFor();
    for (const p of [page, other]) {
      await p.waitForFunction(() => {
        const b = document.querySelector('#outcome progress[aria-label="发送到机器人的进度"]');
        return b && b.hasAttribute('value') && b.value > 0;
      });
    }
    assert.ok(await bar.isVisible());
    // Nothing new can start meanwhile: the next import would only be refused.
    await page.setInputFiles('#file-input', [path.join(MODELS, 'idle-sway.onnx')]);
    await page.locator('#files .item-state', { hasText: '可以导入' }).waitFor();
    assert.ok(await page.locator('#import').isDisabled());
    await noHorizontalScroll(other);
    await shot(page, '21-reloaded-mid-transfer');
    await shot(other, '21-opened-mid-transfer-narrow');

    // The reloaded tab still knows the user's file; the other tab never did.
    for (const [p, own] of [[page, ['four-mib-b.onnx']], [other, []]]) {
      await receipt(p);
      const rows = await p.locator('#outcome tbody tr').evaluateAll((trs) => trs.map((r) => Array.from(r.cells, (c) => c.textContent)));
      assert.deepEqual(rows, [[candidateName(model), sha256(fs.readFileSync(model)), '一致', ...own]]);
    }
    const directory = await page.locator('#outcome dd.folder code').textContent();
    assert.deepEqual(stagedFiles(directory), { [candidateName(model)]: sha256(fs.readFileSync(model)) });
    await page.locator('#outcome .where code', { hasText: '~/' + directory }).waitFor();
    // The file chosen meanwhile can go now.
    await page.locator('#import:enabled', { hasText: '导入 1 个模型' }).waitFor();
    await shot(page, '22-reloaded-receipt');
    await closePage(other);

    // Opened again once it is over: the import is shown folded, below the chooser.
    await page.reload();
    const summary = page.locator('#previous.was-ok summary');
    await summary.waitFor();
    assert.match(await summary.textContent(), /^本次运行的上一次导入（\d\d:\d\d:\d\d）：已完成，1 个模型已放到机器人上$/);
    assert.ok(await page.locator('#previous table').isHidden());
    const folded = await page.locator('#previous').boundingBox();
    assert.ok(folded.height < 80, `the folded outcome is ${folded.height}px high`);
    // It comes after the load, last on the page: nothing moved for it.
    assert.deepEqual(await page.evaluate(() => window.lkShifts), [], 'the page moved while it loaded');
    await summary.click();
    assert.ok(await page.locator('#previous table').isVisible());
    await closePage(page);
    robotSim('link', robotDir);
  });

  test('a user the robot refuses: the program\'s message, then what to check; no retry of the same selection', async () => {
    const page = await openPage(wrongUser.url);
    await importFiles(page, [path.join(MODELS, 'idle-sway.onnx')]);
    const next = page.locator('#outcome.fail .next[data-failure="login"]');
    await next.waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#outcome .server-text').textContent(), SSH_FAILED);
    const advice = await next.textContent();
    assert.match(advice, /机器人地址/);
    assert.match(advice, /用户名和密钥/);
    assert.match(advice, /重新启动导入助手/);
    assert.doesNotMatch(advice, /相同的选择/);
    assert.equal(await next.getByRole('link', { name: '详见使用说明' }).getAttribute('target'), '_blank');
    // The guide quotes the page's advice word for word.
    const text = await next.evaluate((n) => n.childNodes[1].textContent.trim());
    assert.ok(GUIDE.includes(text), 'the guide does not quote: ' + text);
    await shot(page, '23-login-refused');

    // Reloaded, the outcome is still there, folded, with the same advice.
    await page.reload();
    const summary = page.locator('#previous.was-fail summary');
    await summary.waitFor();
    await summary.click();
    assert.equal(await page.locator('#previous .next[data-failure="login"]').textContent(), advice);
    await shot(page, '24-previous-import-opened');
    await closePage(page);
  });
});
