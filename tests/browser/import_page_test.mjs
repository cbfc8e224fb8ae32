// The import page in Debian's chromium against the real program and the demo
// robot: choosing, hashing, refusing, sending, the receipt and every failure.
//
// Environment: LK_PROGRAM (the built program), LK_ROOT (the repository),
// LK_MODEL_CHECK (the model-check tool), LK_ARTIFACTS (screenshot folder).
// Needs root for the demo robot's login; exits 77 (skipped) otherwise.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { recordPolicyViolations, assertAccessible } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = process.env.LK_ROOT || path.resolve(here, '..', '..');
const PROGRAM = process.env.LK_PROGRAM;
const MODEL_CHECK = process.env.LK_MODEL_CHECK;
const ARTIFACTS = process.env.LK_ARTIFACTS || path.resolve('test-artifacts', 'browser');
const ROBOT_SIM = path.join(ROOT, 'tools', 'robot-sim', 'robot-sim');
const MODELS = path.join(ROOT, 'release', 'models');
const MiB16 = 16 * 1024 * 1024;

if (process.getuid() !== 0) {
  console.log('skipped: the demo robot needs root for its login user');
  process.exit(77);
}
if (!PROGRAM) throw new Error('LK_PROGRAM is not set');

let chromium;
try {
  ({ chromium } = await import(path.join(here, 'node_modules', 'playwright-core', 'index.mjs')));
} catch (e) {
  throw new Error('playwright-core is missing: run tools/setup.sh (' + e.message + ')');
}

// Texts the user reads; the page and the user guide share them.
const TEXT = {
  sessionFailed: '无法读取本次会话，请确认导入助手窗口仍在运行，然后刷新本页。',
  notOnnx: '不是 .onnx 文件。',
  // With the program's check loaded, the page words a size refusal as the program does.
  sizeRefused: '模型为空或超过 16 MiB。',
  // ...below the page's own headline, which tells the two apart.
  empty: '文件为空。',
  tooBig: '文件超过 16 MiB。',
  noCheck: '本页的模型检查没有加载，文件将在发送后由导入助手检查。',
  duplicate: '与已选择的文件重复。',
  tooMany: '每次最多导入 16 个模型。',
  released: '已发布模型',
  candidate: '候选模型',
  clash: '（名称属于已发布模型，但内容不同）',
  uploading: '正在上传…',
  transfer: '正在通过 SSH 发送到机器人。如果助手窗口询问主机指纹或密码，请在助手窗口中回答。',
  network: '无法连接导入助手。请确认助手窗口仍然打开。',
  next400: '请按提示更换或移除该文件后重试。',
  next403: '本页的会话已失效。请刷新本页后重试；如果导入助手已重新启动，请打开它窗口中显示的新地址。',
  next409: '另一项导入正在进行，请等它结束后再试。',
  next408: '如果文件在网络驱动器或移动硬盘上，请先复制到本机硬盘，然后用相同的选择重试。',
  next413: '上传内容超过上限，请减少文件数量或选择更小的文件。',
  next502: '请查看助手窗口中的提示，然后用相同的选择重试；相同的选择对应机器人上的同一个模型集。',
  sshFailed: 'SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。',
  slowUpload: '上传速度过慢，已中断接收。可以重新导入。',
  cancelled: '导入已取消。机器人保留取消前的模型集。',
  choiceHint: '每次 1 至 16 个文件，每个文件不超过 16 MiB。已发布模型保留原名，其他文件按其 SHA-256 命名为候选模型。',
};
const GUIDE = fs.readFileSync(path.join(ROOT, 'release', 'site', 'lumenkite-user-guide.html'), 'utf8');

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const candidateOf = (file) => `candidate-${sha256(fs.readFileSync(file))}.onnx`;
const catalog = Object.fromEntries(fs.readFileSync(path.join(MODELS, 'catalog.tsv'), 'utf8')
  .trim().split('\n').map((line) => line.split('\t')));

// ---- fixtures: robot, program, browser ---------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-browser-'));
const programTmp = path.join(work, 'tmp');
fs.mkdirSync(programTmp);
fs.chmodSync(work, 0o711);  // the robot's login walks down to its home in here
const robotDir = path.join(work, 'robot');
const files = path.join(work, 'files');
const gate = path.join(work, 'ssh-gate');  // while it exists, ssh waits
let robot, program, browser, pageUrl;
// The same release without the page's check (its two generated files removed).
let bareProgram, bareUrl;
const programOutput = [];

function runRobotSim(verb) {
  const r = spawnSync(ROBOT_SIM, [verb, robotDir], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`robot-sim ${verb} failed: ${r.stderr}`);
  return r.stdout.trim().split('\n');
}

async function startProgram(target, pathDir, programFile = PROGRAM) {
  const child = spawn(programFile, ['--no-browser', '--target', target], {
    // Workspaces in a folder of the test's own: another program's start-up sweep
    // of the temporary folder cannot take them.
    env: { ...process.env, PATH: pathDir + ':' + process.env.PATH, TMPDIR: programTmp },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.on('data', (d) => programOutput.push(d.toString()));
  const lines = readline.createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error('program exited with ' + code + ': ' + programOutput.join(''))));
  });
  lines.on('line', (l) => programOutput.push(l + '\n'));
  return { child, url: first };
}

function findChromium() {
  for (const dir of ['/usr/bin', ...(process.env.PATH || '').split(':')]) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (dir && fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found: run tools/setup.sh');
}

function writeFile(dir, name, data) {
  fs.mkdirSync(dir, { recursive: true });
  const p = path.join(dir, name);
  fs.writeFileSync(p, data);
  return p;
}

const shots = [];
async function shot(page, name, options = { fullPage: true }) {
  const p = path.join(ARTIFACTS, name + '.png');
  // Every state worth a picture is also checked for accessibility faults.
  await assertAccessible(page, name);
  await page.screenshot({ path: p, ...options });
  shots.push(p);
  console.log('screenshot: ' + p);
}

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const made = spawnSync('/usr/bin/python3', [path.join(here, 'make_models.py'), files], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('make_models.py failed: ' + made.stderr);

  const [target, robotBin] = runRobotSim('start');
  robot = { target, bin: robotBin };
  // ssh through a wrapper that can be held, so the page's transfer state can be seen.
  const gateBin = path.join(work, 'gate-bin');
  writeFile(gateBin, 'ssh', `#!/bin/sh\nwhile [ -e '${gate}' ]; do sleep 0.05; done\nexec '${robotBin}/ssh' "$@"\n`);
  fs.chmodSync(path.join(gateBin, 'ssh'), 0o755);
  ({ child: program, url: pageUrl } = await startProgram(target, gateBin + ':' + robotBin));
  assert.match(pageUrl, /^http:\/\/127\.0\.0\.1:\d+\/lumenkite-robot-import\.html$/);
  // The release check does not ask for the page's check: the bare copy starts.
  const bare = path.join(work, 'bare-release');
  fs.cpSync(path.dirname(PROGRAM), bare, { recursive: true });
  for (const f of ['lumenkite-model-check.js', 'lumenkite-model-check.wasm']) fs.rmSync(path.join(bare, 'site', f));
  ({ child: bareProgram, url: bareUrl } =
    await startProgram(target, robotBin, path.join(bare, path.basename(PROGRAM))));

  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
  });
});

after(async () => {
  if (browser) await browser.close();
  for (const child of [program, bareProgram]) {
    if (!child) continue;
    child.kill();
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  }
  if (robot) runRobotSim('stop');
  fs.rmSync(work, { recursive: true, force: true });
  console.log('screenshots:\n' + shots.map((s) => '  ' + s).join('\n'));
});

// ---- page helpers ----------------------------------------------------------

// A fresh page with the session shown and its model check settled (loaded or
// not); requests to the import route, script errors and what the page's
// policy refused, in this page or any it opens, are counted.
async function openPage({ viewport = { width: 1000, height: 900 }, init, prepare, url = pageUrl,
                          colorScheme = 'light', permissions = [] } = {}) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN', acceptDownloads: true, colorScheme, permissions });
  const violations = await recordPolicyViolations(context);
  const page = await context.newPage();
  page.violations = violations;
  if (init) await page.addInitScript(init);
  if (prepare) await prepare(page);
  page.importRequests = 0;
  page.errors = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/import-models')) page.importRequests++; });
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  await page.locator('#session-text', { hasText: robot.target }).waitFor();
  await page.locator('body[data-check]').waitFor({ state: 'attached' });
  return page;
}

// The page's digest worker, once it runs.
async function digestWorker(page) {
  for (let i = 0; i < 200; i++) {
    const worker = page.workers().find((w) => w.url().endsWith('/lumenkite-sha256-worker.js'));
    if (worker) return worker;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('the page started no digest worker');
}

async function closePage(page) {
  assert.deepEqual(page.errors, [], 'script errors on the page');
  assert.deepEqual(page.violations, [], 'refused by the content security policy');
  await page.context().close();
}

const item = (page, name) => page.locator('#files li').filter({ has: page.locator('.item-name', { hasText: new RegExp('^' + name.replace(/[.]/g, '\\.') + '$') }) });

// A file's line as the user sees it: the full import name (shown with its
// digest cut short, copied whole), the digest, the badges, and the state: for
// a refused file its reason, word for word.
async function itemFacts(page, locator) {
  const refused = await locator.evaluate((li) => li.classList.contains('is-refused'));
  return {
    importName: await locator.locator('.import-name').getAttribute('data-name'),
    digest: await locator.getAttribute('data-digest'),
    badges: (await locator.locator('.badges > :not([hidden])').allTextContents()).join(' '),
    state: await locator.locator(refused ? '.reason' : '.item-state span').textContent(),
  };
}

// What is shown under a refused file: the headline, what to do, and the guide's
// link, or '' when none is shown.
async function itemHint(locator) {
  return (await locator.locator('.fix:not([hidden])').allTextContents()).join('');
}

async function itemWhy(locator) {
  return locator.evaluate((li) => {
    const why = li.querySelector('.why');
    const link = why.querySelector('a');
    return why.hidden ? null : {
      headline: why.querySelector('.why-head').textContent,
      fix: why.querySelector('.fix').hidden ? '' : why.querySelector('.fix').textContent,
      program: why.querySelector('.program-words').hidden ? null : why.querySelector('.program-reason').textContent,
      detail: why.querySelector('.detail').textContent,
      href: link.getAttribute('href'), target: link.target,
      // The headline comes before the fix, which comes before the program's words.
      order: [...why.querySelectorAll('.why-head, .fix, .why-program')].filter((n) => !n.hidden).map((n) => n.className),
    };
  });
}

// The ids of the user guide, for the page's links into it.
const GUIDE_IDS = new Set([...GUIDE.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
function assertGuideLink(href, what) {
  const m = /^\/lumenkite-user-guide\.html#(.+)$/.exec(href || '');
  assert.ok(m, `${what}: not a link into the guide: ${href}`);
  assert.ok(GUIDE_IDS.has(m[1]), `${what}: the guide has no anchor "${m[1]}"`);
  return m[1];
}

// A failure view: the bold cause and next step come before the program's
// words, and those are in smaller text.
async function assertCauseFirst(page, box) {
  const facts = await page.locator(box).evaluate((b) => {
    const next = b.querySelector('.next'), said = b.querySelector('.server-text');
    const size = (n) => parseFloat(getComputedStyle(n).fontSize);
    return { cause: !!next.querySelector('strong'), before: !said || !!(next.compareDocumentPosition(said) & Node.DOCUMENT_POSITION_FOLLOWING),
             smaller: !said || size(said) < size(next) };
  });
  assert.deepEqual(facts, { cause: true, before: true, smaller: true });
}

async function waitForImportButton(page, count) {
  const button = page.locator('#import');
  await page.locator('#import:enabled', { hasText: `导入 ${count} 个模型` }).waitFor();
  return button;
}

async function noHorizontalScroll(page) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
  assert.ok(scroll <= client, `page is ${scroll}px wide in a ${client}px window`);
}

function stagedFiles(directory) {
  const dir = path.join(robotDir, 'home', directory);
  return Object.fromEntries(fs.readdirSync(dir).map((n) => [n, sha256(fs.readFileSync(path.join(dir, n)))]));
}

async function receiptRows(page) {
  return page.locator('#outcome tbody tr').evaluateAll((rows) =>
    rows.map((r) => Array.from(r.cells, (c) => c.textContent)));
}

// ---- cases -----------------------------------------------------------------

describe('import page', () => {
  test('a released and a new candidate model reach the robot; the receipt matches the disk', async () => {
    const page = await openPage({ permissions: ['clipboard-read', 'clipboard-write'] });
    const released = path.join(MODELS, 'walk-flat.onnx');
    const candidate = path.join(files, 'candidate-a.onnx');
    const candidateDigest = sha256(fs.readFileSync(candidate));
    const candidateName = `candidate-${candidateDigest}.onnx`;
    // The fresh model passes the program's own check under its import name.
    const renamed = writeFile(path.join(work, 'check'), candidateName, fs.readFileSync(candidate));
    assert.equal(spawnSync(MODEL_CHECK, [renamed], { encoding: 'utf8' }).stdout, `${candidateName}\tok\n`);

    assert.equal(await page.locator('#choice-hint').textContent(), TEXT.choiceHint);
    // Keyboard only: Tab reaches the choose button, Enter opens the file chooser.
    const chosen = page.waitForEvent('filechooser');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'choose');
    await shot(page, '01-start-focus-on-choose');
    await page.keyboard.press('Enter');
    const chooser = await chosen;
    assert.ok(chooser.isMultiple());
    await chooser.setFiles([released, candidate]);

    const button = await waitForImportButton(page, 2);
    assert.deepEqual(await itemFacts(page, item(page, 'walk-flat.onnx')), {
      importName: 'walk-flat.onnx', digest: catalog['walk-flat.onnx'], badges: TEXT.released, state: '可以导入' });
    assert.deepEqual(await itemFacts(page, item(page, 'candidate-a.onnx')), {
      importName: candidateName, digest: candidateDigest, badges: TEXT.candidate, state: '可以导入' });
    // The digest is shown once, cut short in the import name; "copy" gives the whole name.
    const candidateLine = item(page, 'candidate-a.onnx');
    assert.equal(await candidateLine.locator('.import-name').textContent(), `candidate-${candidateDigest.slice(0, 8)}….onnx`);
    assert.equal((await candidateLine.textContent()).split(candidateDigest.slice(0, 8)).length, 2);
    await candidateLine.getByRole('button', { name: '复制 candidate-a.onnx 的导入名称' }).click();
    await candidateLine.locator('.copy', { hasText: '已复制' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), candidateName);
    await page.locator('#announce', { hasText: '已复制' }).waitFor({ state: 'attached' });
    for (const name of ['walk-flat.onnx', 'candidate-a.onnx']) {
      const box = await item(page, name).boundingBox();
      assert.ok(box.height < 52, `${name} takes ${box.height}px`);
    }
    await shot(page, '02-chosen');

    const started = Date.now();
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/import-models')),
      button.click(),
    ]);
    await page.locator('#outcome.ok').waitFor();
    const elapsed = Date.now() - started;
    console.log(`two-model import from the page: ${elapsed} ms (click to receipt table)`);
    const body = await response.json();
    assert.equal(response.status(), 200);
    const { receipt } = body;
    assert.equal(receipt.directory, `.local/share/lumenkite-import/sets/${receipt.set_id}/models`);
    assert.deepEqual(stagedFiles(receipt.directory),
      { 'walk-flat.onnx': catalog['walk-flat.onnx'], [candidateName]: candidateDigest });

    const facts = await page.locator('#outcome dd').evaluateAll((dds) => dds.map((d) => (d.querySelector('code') || d).textContent));
    assert.deepEqual(facts, [robot.target, receipt.set_id, receipt.directory]);
    // Only a set the robot held already is said to need no change.
    assert.equal(await page.locator('#outcome p.same').count(), receipt.previous === 'same' ? 1 : 0);
    // Beside each import name, the user's own file.
    const rows = [
      [candidateName, candidateDigest, '一致', 'candidate-a.onnx'],
      ['walk-flat.onnx', catalog['walk-flat.onnx'], '一致', 'walk-flat.onnx'],
    ];
    assert.deepEqual((await receiptRows(page)).sort(), rows);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'H2');
    for (const name of ['walk-flat.onnx', 'candidate-a.onnx']) {
      const facts = await itemFacts(page, item(page, name));
      assert.equal(facts.state, '已导入到机器人', name);
      assert.match(facts.badges, /已导入$/, name);
    }
    assert.equal(await page.locator('#outcome .where').textContent(),
      `下一步：在机器人上从 ~/${receipt.directory} 加载这些模型（~ 是机器人登录用户的主目录）。以后导入相同的选择仍会放到这个文件夹。`);
    await shot(page, '03-receipt');
    await page.getByRole('button', { name: '复制 机器人上的文件夹' }).click();
    await page.locator('#outcome .folder .copy', { hasText: '已复制' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), receipt.directory);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: '保存回执（JSON）' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), `receipt-${receipt.set_id.slice(0, 12)}.json`);
    assert.deepEqual(JSON.parse(fs.readFileSync(await download.path(), 'utf8')), receipt);

    // Reloaded, the receipt of this tab's import still names the user's files.
    await page.reload();
    await page.locator('#previous.was-ok summary').click();
    const previousRows = await page.locator('#previous tbody tr').evaluateAll((trs) =>
      trs.map((r) => Array.from(r.cells, (c) => c.textContent)));
    assert.deepEqual(previousRows.sort(), rows);
    await closePage(page);
  });

  test('the same selection imported again is one the robot held already, and the page says so', async () => {
    const page = await openPage();
    const chosen = [path.join(MODELS, 'walk-flat.onnx'), path.join(files, 'candidate-a.onnx')];
    const importOnce = async () => {
      await page.setInputFiles('#file-input', chosen);
      const button = await waitForImportButton(page, 2);
      const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/api/import-models')),
        button.click(),
      ]);
      await page.locator('#outcome.ok').waitFor();
      return (await response.json()).receipt;
    };
    // Whatever the robot held before, the second import finds this very set.
    const first = await importOnce();
    await page.getByRole('button', { name: '清空' }).click();
    const second = await importOnce();
    assert.equal(second.set_id, first.set_id);
    assert.equal(second.previous, 'same');
    assert.deepEqual(await page.locator('#outcome p.same').allTextContents(), ['已在机器人上，无需更改。']);
    await closePage(page);
  });

  test("the program's check refuses candidates in the page, with a hint, before anything is sent; a replacement is sent", async () => {
    const page = await openPage();
    assert.ok(await page.locator('#check-note').isHidden());
    await page.setInputFiles('#file-input', [path.join(MODELS, 'walk-rough.onnx'),
      path.join(files, 'dynamic-batch.onnx'), path.join(files, 'wrong-input.onnx')]);
    await waitForImportButton(page, 1);
    for (const [file, reason] of [
      ['dynamic-batch.onnx', 'Expected a fixed rank-two ONNX endpoint'],
      ['wrong-input.onnx', 'Expected graph endpoints named obs and actions'],
    ]) {
      const facts = await itemFacts(page, item(page, file));
      assert.equal(facts.state, reason, file);
      assert.equal(facts.badges, TEXT.candidate + ' 不会发送');
      assert.equal(facts.importName, `candidate-${sha256(fs.readFileSync(path.join(files, file)))}.onnx`);
      assert.notEqual(await itemHint(item(page, file)), '', file);
      // Chinese first: the headline, then what to do, then the program's words and detail.
      const tool = JSON.parse(spawnSync(MODEL_CHECK, ['--json', writeFile(path.join(work, 'why', file), facts.importName,
        fs.readFileSync(path.join(files, file)))], { encoding: 'utf8' }).stdout)[0];
      const why = await itemWhy(item(page, file));
      assert.deepEqual(why.order, ['why-head', 'fix', 'why-program'], file);
      assert.equal(why.headline, tool.headline, file);
      assert.equal(why.fix, '改法：' + tool.fix, file);
      assert.equal(why.program, reason, file);
      assert.equal(why.detail, '（' + tool.detail + '）', file);
      assert.equal(why.target, '_blank');
      assert.match(GUIDE.match(new RegExp(`<tr id="${assertGuideLink(why.href, file)}">.*`))[0], new RegExp(reason), file);
    }
    // Refused files come first, in the order chosen.
    assert.deepEqual(await page.locator('#files .item-name').allTextContents(),
      ['dynamic-batch.onnx', 'wrong-input.onnx', 'walk-rough.onnx']);
    assert.equal(await page.locator('#status').textContent(), '已选择 3 个文件：1 个可以导入，2 个不会发送。');
    await shot(page, '05-refused-before-upload');

    // A fixed export under the same name takes the refused file's place.
    const fixed = writeFile(path.join(work, 'fixed'), 'dynamic-batch.onnx', fs.readFileSync(path.join(files, 'candidate-b.onnx')));
    await page.setInputFiles('#file-input', [fixed]);
    const button = await waitForImportButton(page, 2);
    assert.deepEqual(await page.locator('#files .item-name').allTextContents(),
      ['wrong-input.onnx', 'walk-rough.onnx', 'dynamic-batch.onnx']);
    assert.equal((await itemFacts(page, item(page, 'dynamic-batch.onnx'))).state, '可以导入');
    assert.equal(page.importRequests, 0);
    await button.click();
    await page.locator('#outcome.ok').waitFor();
    assert.deepEqual((await receiptRows(page)).map((r) => r[0]).sort(),
      [candidateOf(path.join(files, 'candidate-b.onnx')), 'walk-rough.onnx'].sort());
    await closePage(page);
  });

  test("a check that fails to load leaves the files to the program and says so", async () => {
    const page = await openPage({ prepare: (p) => p.context().route('**/lumenkite-model-check.wasm',
      (route) => route.fulfill({ status: 200, contentType: 'application/wasm', body: 'not WebAssembly' })) });
    await page.locator('#check-note', { hasText: TEXT.noCheck }).waitFor();
    await page.setInputFiles('#file-input', [path.join(files, 'dynamic-batch.onnx')]);
    await waitForImportButton(page, 1);
    assert.equal((await itemFacts(page, item(page, 'dynamic-batch.onnx'))).state, '可以导入');
    await closePage(page);
  });

  // The check's entry answers null when it could not run (memory, say): that
  // is no verdict, so the file is left to the program, which then blames it.
  test("a check that could not run vouches for no file", async () => {
    const noAnswer = ';(function () {\n' +
      '  var load = self.lkModelCheck;\n' +
      '  self.lkModelCheck = function (o) {\n' +
      '    return load(o).then(function (m) {\n' +
      '      var real = m._lk_check_model;\n' +
      // The ready probe checks an empty name; the runtime's first call
      // replaces the export, so the stand-in goes back in after it.
      '      m._lk_check_model = function stand_in(name, nameSize) {\n' +
      '        if (nameSize) return 0;\n' +
      '        var answer = real.apply(null, arguments);\n' +
      '        m._lk_check_model = stand_in;\n' +
      '        return answer;\n' +
      '      };\n' +
      '      return m;\n' +
      '    });\n' +
      '  };\n' +
      '})();\n';
    const page = await openPage({ prepare: (p) => p.context().route('**/lumenkite-model-check.js', async (route) => {
      const real = await route.fetch();
      await route.fulfill({ response: real, body: (await real.text()) + noAnswer });
    }) });
    const chosen = [path.join(MODELS, 'walk-flat.onnx'), path.join(files, 'dynamic-batch.onnx')];
    await page.setInputFiles('#file-input', chosen);
    const button = await waitForImportButton(page, chosen.length);
    assert.equal((await itemFacts(page, item(page, 'dynamic-batch.onnx'))).state, '可以导入');
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/import-models')),
      button.click(),
    ]);
    assert.equal(response.status(), 400);
    await page.locator('#outcome.fail', { hasText: TEXT.next400 }).waitFor();
    assert.deepEqual(await page.locator('#files li.is-server-refused .item-name').allTextContents(), ['dynamic-batch.onnx']);
    await closePage(page);
  });

  test('without the files of the check the page imports, and says the program will judge the files', async () => {
    const page = await openPage({ url: bareUrl });
    await page.locator('#check-note', { hasText: TEXT.noCheck }).waitFor();
    await page.setInputFiles('#file-input', [path.join(MODELS, 'stand-balance.onnx'), path.join(files, 'candidate-a.onnx')]);
    await (await waitForImportButton(page, 2)).click();
    await page.locator('#outcome.ok').waitFor();
    assert.deepEqual((await receiptRows(page)).map((r) => r[2]), ['一致', '一致']);
    await shot(page, '05-without-check-imported');
    await closePage(page);
  });

  // Without the page's check, the program's English reason comes back from the
  // upload; what to do is in the guide's row for it, which the page links to.
  for (const [file, reason, anchor] of [
    ['dynamic-batch.onnx', 'Expected a fixed rank-two ONNX endpoint', 'reason-expected-a-fixed-rank-two-onnx-endpoint'],
    ['wrong-input.onnx', 'Expected graph endpoints named obs and actions', 'reason-expected-graph-endpoints-named-obs-and-actions'],
  ]) {
    test(`without the page's check, the program's reason for ${file} is shown and the selection is kept`, async () => {
      const page = await openPage({ url: bareUrl });
      await page.setInputFiles('#file-input', [path.join(files, file)]);
      const button = await waitForImportButton(page, 1);
      const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/api/import-models')),
        button.click(),
      ]);
      assert.equal(response.status(), 400);
      assert.equal((await response.json()).error, reason);
      await page.locator('#outcome.fail').waitFor();
      assert.equal(await page.locator('#outcome .server-text').textContent(), reason);
      await page.locator('#outcome', { hasText: TEXT.next400 }).waitFor();
      const refused = item(page, file);
      assert.equal((await itemFacts(page, refused)).state, '导入助手拒绝了此文件');
      const why = await itemWhy(refused);
      assert.equal(why.headline, '导入助手拒绝了此文件');
      assert.equal(why.program, reason);
      assert.deepEqual(why.order, ['why-head', 'why-program']);
      assert.equal(assertGuideLink(why.href, file), anchor);
      await waitForImportButton(page, 1);
      await shot(page, `05-error-400-${file.replace('.onnx', '')}`);
      await closePage(page);
    });
  }

  // Without the page's check a refusal of several files goes beside the one
  // file the page cannot vouch for: a released model under its own name passes
  // on its digest alone. With two such files neither is blamed.
  for (const [name, chosen, blamed] of [
    ['after a released model', [path.join(MODELS, 'walk-flat.onnx'), path.join(files, 'dynamic-batch.onnx')], 'dynamic-batch.onnx'],
    ['before two released models', [path.join(files, 'wrong-input.onnx'), path.join(MODELS, 'walk-rough.onnx'),
      path.join(MODELS, 'sit-down.onnx')], 'wrong-input.onnx'],
    ['beside another candidate', [path.join(files, 'candidate-a.onnx'), path.join(files, 'dynamic-batch.onnx')], null],
  ]) {
    test(`without the page's check, the program's refusal of a candidate ${name} marks ${blamed || 'no file'}`, async () => {
      const page = await openPage({ url: bareUrl });
      await page.setInputFiles('#file-input', chosen);
      const button = await waitForImportButton(page, chosen.length);
      const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/api/import-models')),
        button.click(),
      ]);
      assert.equal(response.status(), 400);
      const { error } = await response.json();
      await page.locator('#outcome.fail', { hasText: TEXT.next400 }).waitFor();
      assert.deepEqual(await page.locator('#files li.is-server-refused .item-name').allTextContents(), blamed ? [blamed] : []);
      if (blamed) {
        assert.equal((await itemWhy(item(page, blamed))).program, error);
        assert.equal(await page.locator('#files li .item-name').first().textContent(), blamed);
      }
      await closePage(page);
    });
  }

  test("a reason the program replies with gets the check's Chinese headline and fix beside the file", async () => {
    // The page's check passed the file; the program's reply is a refusal all the same.
    const reason = 'Expected graph endpoints named obs and actions';
    const page = await openPage({ prepare: (p) => p.route('**/api/import-models',
      (route) => route.fulfill({ status: 400, json: { ok: false, error: reason } })) });
    await page.setInputFiles('#file-input', [path.join(files, 'candidate-a.onnx'), path.join(MODELS, 'walk-flat.onnx')]);
    await (await waitForImportButton(page, 2)).click();
    await page.locator('#outcome.fail', { hasText: TEXT.next400 }).waitFor();
    // Both files sent were vouched for by the page (one released, one its check passed): neither is blamed.
    assert.equal(await page.locator('#files li.is-server-refused').count(), 0);
    await page.getByRole('button', { name: '移除 walk-flat.onnx' }).click();
    await (await waitForImportButton(page, 1)).click();
    const refused = item(page, 'candidate-a.onnx');
    await refused.locator('.why-head', { hasText: '输入输出的名字不对' }).waitFor();
    const why = await itemWhy(refused);
    assert.deepEqual(why.order, ['why-head', 'fix', 'why-program']);
    assert.equal(why.fix, '改法：导出时给出 input_names=["obs"] 和 output_names=["actions"]。');
    assert.equal(why.program, reason);
    assert.equal(assertGuideLink(why.href, reason), 'reason-expected-graph-endpoints-named-obs-and-actions');
    assert.equal((await itemFacts(page, refused)).state, '导入助手拒绝了此文件');
    await shot(page, '05-error-400-with-headline');
    await closePage(page);
  });

  // The program's own 400 messages: what to do comes from the build's facts,
  // word for word as the guide's row for it says, or for a model refusal from
  // the check; the link goes to that row.
  for (const [error, anchor, headline] of [
    ['重复或无效的模型字段。', 'reply-bad-field', '导入助手拒绝了此文件'],
    ['无法校验模型文件。', 'reply-hash-failed', '导入助手拒绝了此文件'],
    [TEXT.sizeRefused, 'reply-size', '文件为空或过大'],
  ]) {
    test(`a 400 "${error}" of one file says beside it what to do and links to its row in the guide`, async () => {
      const page = await openPage({ prepare: (p) => p.route('**/api/import-models',
        (route) => route.fulfill({ status: 400, json: { ok: false, error } })) });
      await page.setInputFiles('#file-input', [path.join(files, 'candidate-a.onnx')]);
      await (await waitForImportButton(page, 1)).click();
      await page.locator('#outcome.fail', { hasText: TEXT.next400 }).waitFor();
      const refused = item(page, 'candidate-a.onnx');
      await refused.locator('.why-head', { hasText: headline }).waitFor();
      const why = await itemWhy(refused);
      assert.deepEqual(why.order, ['why-head', 'fix', 'why-program']);
      assert.equal(why.program, error);
      assert.equal(assertGuideLink(why.href, error), anchor);
      const row = GUIDE.match(new RegExp(`<tr id="${anchor}">.*`))[0];
      assert.ok(row.includes(`>${error}</td>`), row);
      const guideSays = row.match(/<td data-label="含义与处理">(.*)<\/td><\/tr>/)[1].replace(/<[^>]*>/g, '');
      if (anchor !== 'reply-size') assert.equal(why.fix, '改法：' + guideSays);
      else assert.match(why.fix, /^改法：./);
      await closePage(page);
    });
  }

  test('after a 403 the page offers a reload; the reloaded page imports, showing upload and transfer', async () => {
    // A stale page: its session token is no longer the program's.
    const page = await openPage({ prepare: (p) => p.route('**/api/import-session', async (route) => {
      const real = await route.fetch();
      await route.fulfill({ response: real, json: { ...(await real.json()), token: '0'.repeat(48) } });
    }) });
    const selection = [path.join(MODELS, 'sit-down.onnx'), path.join(files, 'candidate-b.onnx')];
    await page.setInputFiles('#file-input', selection);
    await (await waitForImportButton(page, 2)).click();
    await page.locator('#outcome.fail', { hasText: TEXT.next403 }).waitFor();
    await waitForImportButton(page, 2);
    await shot(page, '06-error-403');

    await page.unroute('**/api/import-session');
    await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: '刷新本页' }).click()]);
    await page.locator('#session-text', { hasText: robot.target }).waitFor();
    await page.setInputFiles('#file-input', selection);
    const button = await waitForImportButton(page, 2);

    // Slow uploads and a held ssh client make both waiting states visible.
    // The program cuts an upload below 1 MiB/s on average once its first 2 s
    // are over; the throttled part here takes a fraction of that.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 16 * 1024 });
    fs.writeFileSync(gate, '');
    try {
      await button.click();
      await page.locator('#outcome p', { hasText: new RegExp('^' + TEXT.uploading + '（[1-9]\\d*%）$') }).waitFor();
      assert.ok(await button.isDisabled());
      assert.ok(await page.locator('#clear').isDisabled());
      await shot(page, '07-uploading');
      await cdp.send('Network.emulateNetworkConditions',
        { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
      await page.locator('#outcome p', { hasText: TEXT.transfer }).waitFor();
      await shot(page, '08-transfer');
    } finally {
      fs.rmSync(gate, { force: true });
    }
    await page.locator('#outcome.ok').waitFor();
    const rows = await receiptRows(page);
    assert.equal(rows.length, 2);
    assert.deepEqual(rows.map((r) => r[2]), ['一致', '一致']);
    await closePage(page);
  });

  // Digests of large files wait for the test, so the hashing state can be
  // looked at: in the page's digest worker, or in the page itself when that
  // worker is missing.
  function holdLargeDigests() {
    const digest = SubtleCrypto.prototype.digest;
    let release;
    self.lkHashHeld = new Promise((r) => { release = r; });
    self.lkReleaseHash = () => release();
    SubtleCrypto.prototype.digest = async function (...args) {
      if (args[1].byteLength > 1024 * 1024) await self.lkHashHeld;
      return digest.apply(this, args);
    };
  }
  const digestPlaces = [
    ['in the digest worker', null],
    ['on the page without the digest worker', (p) => p.route('**/lumenkite-sha256-worker.js', (route) => route.fulfill({ status: 404 }))],
  ];
  for (const [where, prepare] of digestPlaces) test(`hashing a 16 MiB file shows its progress without moving the page; digests ${where}`, async () => {
    const page = await openPage({ viewport: { width: 1000, height: 1300 }, prepare, init: () => {
      window.lkShifts = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.lkShifts.push({ at: e.startTime, value: e.value });
      }).observe({ type: 'layout-shift', buffered: true });
    } });
    const holder = prepare ? page : await digestWorker(page);
    await holder.evaluate(holdLargeDigests);
    const exact = fs.readFileSync(path.join(files, 'exactly-16-mib.onnx'));
    assert.equal(exact.length, MiB16);
    const paths = [writeFile(files, 'small.onnx', fs.readFileSync(path.join(files, 'candidate-b.onnx'))),
                   path.join(files, 'exactly-16-mib.onnx'),
                   writeFile(files, 'over-16-mib.onnx', Buffer.concat([exact, Buffer.from([1])]))];
    const since = await page.evaluate(() => performance.now());
    await page.setInputFiles('#file-input', paths);
    await page.locator('#status', { hasText: '正在计算 SHA-256（2/2）' }).waitFor();
    await item(page, 'exactly-16-mib.onnx').locator('.item-state', { hasText: '正在计算 SHA-256…' }).waitFor();
    assert.equal((await itemFacts(page, item(page, 'over-16-mib.onnx'))).state, TEXT.sizeRefused);
    assert.equal((await itemFacts(page, item(page, 'small.onnx'))).state, '可以导入');
    // One file is ready, but nothing is sent while another is still being hashed.
    await page.locator('#import:disabled', { hasText: '导入 1 个模型' }).waitFor();
    assert.ok(await page.locator('#hash-bar').isVisible());
    // The viewport alone: a full-page shot resizes the page, which is a shift too.
    await shot(page, prepare ? '04-hashing-on-the-page' : '04-hashing', {});

    await holder.evaluate(() => self.lkReleaseHash());
    await waitForImportButton(page, 2);
    const shifts = await page.evaluate((t) => window.lkShifts.filter((s) => s.at >= t), since);
    assert.deepEqual(shifts, [], 'the layout moved while hashing');
    assert.deepEqual(await itemFacts(page, item(page, 'exactly-16-mib.onnx')), {
      importName: `candidate-${sha256(exact)}.onnx`, digest: sha256(exact), badges: TEXT.candidate, state: '可以导入' });
    assert.equal(await page.locator('#status').textContent(), '已选择 3 个文件：2 个可以导入，1 个不会发送。');
    await closePage(page);
  });

  test('while digests wait, only three files are read; one removed meanwhile; the verdicts come in list order', async () => {
    const page = await openPage({ viewport: { width: 1000, height: 1300 } });
    const worker = await digestWorker(page);
    await worker.evaluate(holdLargeDigests);
    const dir = path.join(work, 'in-flight');
    const fourA = fs.readFileSync(path.join(files, 'four-mib-a.onnx'));
    const chosen = [
      path.join(files, 'four-mib-a.onnx'),
      writeFile(dir, 'noise.onnx', randomBytes(2 * 1024 * 1024)),
      writeFile(dir, 'again.onnx', fourA),
      path.join(files, 'four-mib-b.onnx'),
      writeFile(dir, 'small.onnx', fs.readFileSync(path.join(files, 'candidate-b.onnx'))),
    ];
    await page.setInputFiles('#file-input', chosen);
    for (const name of ['four-mib-a.onnx', 'noise.onnx', 'again.onnx']) {
      await item(page, name).locator('.item-state', { hasText: '正在计算 SHA-256…' }).waitFor();
    }
    // The rest are not read before a place is free: at most three files' bytes are held.
    for (const name of ['four-mib-b.onnx', 'small.onnx']) {
      assert.equal((await itemFacts(page, item(page, name))).state, '等待计算 SHA-256', name);
    }
    await page.getByRole('button', { name: '移除 noise.onnx' }).click();
    await worker.evaluate(() => self.lkReleaseHash());
    await page.locator('#status', { hasText: '已选择 4 个文件：3 个可以导入，1 个不会发送。' }).waitFor();
    // The refused file is shown first; the others keep the order chosen.
    const states = await page.locator('#files li').evaluateAll((items) => items.map((li) => [
      li.querySelector('.item-name').textContent,
      li.querySelector(li.classList.contains('is-refused') ? '.reason' : '.item-state span').textContent]));
    assert.deepEqual(states, [['again.onnx', TEXT.duplicate], ['four-mib-a.onnx', '可以导入'],
      ['four-mib-b.onnx', '可以导入'], ['small.onnx', '可以导入']]);
    assert.equal((await itemFacts(page, item(page, 'again.onnx'))).importName, `candidate-${sha256(fourA)}.onnx`);
    await closePage(page);
  });

  test('an empty and a too large file are told apart, each above the program\'s one message for both', async () => {
    const page = await openPage();
    const dir = path.join(work, 'sizes');
    await page.setInputFiles('#file-input', [writeFile(dir, 'empty.onnx', ''),
      writeFile(dir, 'huge.onnx', Buffer.alloc(16 * 1024 * 1024 + 1))]);
    for (const [name, headline, fix] of [['empty.onnx', TEXT.empty, /重新导出/], ['huge.onnx', TEXT.tooBig, /减小模型/]]) {
      const li = item(page, name);
      await li.locator('.why-head', { hasText: headline }).waitFor();
      const why = await itemWhy(li);
      assert.equal(why.headline, headline, name);
      assert.match(why.fix, fix, name);
      assert.equal(why.program, TEXT.sizeRefused, name);
    }
    await closePage(page);
  });

  test("the page's own refusals are shown beside the files and nothing is sent", async () => {
    const page = await openPage();
    const dir = path.join(work, 'refusals');
    const clashBytes = fs.readFileSync(path.join(files, 'candidate-b.onnx'));
    const choose = [
      path.join(MODELS, 'walk-flat.onnx'),
      writeFile(path.join(dir, 'again'), 'walk-flat.onnx', fs.readFileSync(path.join(MODELS, 'walk-flat.onnx'))),
      writeFile(dir, 'empty.onnx', ''),
      writeFile(dir, 'notes.txt', 'plain text'),
      writeFile(path.join(dir, 'clash'), 'sit-down.onnx', clashBytes),
    ];
    // With walk-flat.onnx and the clash, 14 of these fill the 16 places; the 15th is one too many.
    for (let i = 1; i <= 15; i++) choose.push(path.join(files, `policy-${String(i).padStart(2, '0')}.onnx`));
    await page.setInputFiles('#file-input', choose);
    await waitForImportButton(page, 16);

    const expectState = async (name, index, state) => {
      const facts = await itemFacts(page, page.locator('#files li').nth(index));
      assert.equal(await page.locator('#files li .item-name').nth(index).textContent(), name);
      assert.equal(facts.state, state, name);
      return facts;
    };
    // The refused files come first, each group in the order chosen.
    await expectState('walk-flat.onnx', 0, TEXT.duplicate);
    await expectState('empty.onnx', 1, TEXT.sizeRefused);
    await expectState('notes.txt', 2, TEXT.notOnnx);
    await expectState('policy-15.onnx', 3, TEXT.tooMany);
    await expectState('walk-flat.onnx', 4, '可以导入');
    const clash = await expectState('sit-down.onnx', 5, '可以导入');
    assert.equal(clash.importName, `candidate-${sha256(clashBytes)}.onnx`);
    assert.equal(clash.badges, TEXT.candidate + ' ' + TEXT.clash);
    await expectState('policy-14.onnx', 19, '可以导入');
    assert.equal(await page.locator('#files li.is-refused').count(), 4);
    // Each refusal: a headline, what to do, and a link to its place in the guide, in a new tab.
    for (const [index, headline, anchor] of [[0, TEXT.duplicate, 'page-duplicate'], [1, TEXT.empty, 'reply-size'],
      [2, TEXT.notOnnx, 'page-not-onnx'], [3, TEXT.tooMany, 'page-too-many']]) {
      const why = await itemWhy(page.locator('#files li').nth(index));
      assert.equal(why.headline, headline);
      assert.match(why.fix, /^改法：./);
      assert.equal(assertGuideLink(why.href, headline), anchor);
      assert.equal(why.target, '_blank');
    }
    // The size refusal is the program's, below its Chinese headline.
    assert.equal((await itemWhy(page.locator('#files li').nth(1))).program, TEXT.sizeRefused);
    await shot(page, '09-refusals');
    // The accepted files take a line each: the 20 files fit in about two screens.
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(height < 1800, `the page with 20 files is ${height}px high`);
    // (The clash's note may take a second line.)
    for (const li of await page.locator('#files li.is-ok:not(:has(.clash:not([hidden])))').all()) {
      const box = await li.boundingBox();
      assert.ok(box.height < 52, `an accepted file takes ${box.height}px`);
    }
    // At 200 % zoom (half the width) and in a phone's width nothing needs a sideways scroll.
    for (const [width, height, name] of [[500, 450, '09-refusals-zoom-200'], [360, 800, '09-refusals-narrow']]) {
      await page.setViewportSize({ width, height });
      await noHorizontalScroll(page);
      await page.evaluate(() => document.getElementById('list-title').scrollIntoView());
      await shot(page, name, {});
    }
    await page.setViewportSize({ width: 1000, height: 900 });

    // Removing the first of two equal files lets the second one go; removing
    // another file frees a place for the one beyond the limit. The keyboard
    // stays on the next file shown.
    await page.locator('#files li.is-ok').nth(0).getByRole('button', { name: '移除 walk-flat.onnx' }).click();
    await expectState('policy-15.onnx', 2, TEXT.tooMany);
    await expectState('walk-flat.onnx', 3, '可以导入');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '移除 sit-down.onnx');
    await page.getByRole('button', { name: '移除 policy-01.onnx' }).click();
    await waitForImportButton(page, 16);
    await expectState('policy-15.onnx', 17, '可以导入');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '移除 policy-02.onnx');

    await page.getByRole('button', { name: '清空' }).click();
    assert.equal(await page.locator('#files li').count(), 0);
    assert.ok(await page.locator('#import').isDisabled());
    assert.equal(page.importRequests, 0);
    await closePage(page);
  });

  test('files dropped on the page are taken like chosen ones; their names stay text', async () => {
    const page = await openPage();
    const bytes = fs.readFileSync(path.join(MODELS, 'idle-sway.onnx'));
    const markup = '<img src=x onerror="window.lkInjected=1">.onnx';
    const dataTransfer = await page.evaluateHandle(([b64, name]) => {
      const dt = new DataTransfer();
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      dt.items.add(new File([data], 'idle-sway.onnx'));
      dt.items.add(new File(['some bytes'], name));
      return dt;
    }, [bytes.toString('base64'), markup]);
    await page.dispatchEvent('#drop', 'dragenter', { dataTransfer });
    assert.ok(await page.locator('#drop.dragover').isVisible());
    await page.dispatchEvent('#drop', 'drop', { dataTransfer });
    await waitForImportButton(page, 1);
    assert.equal((await itemFacts(page, item(page, 'idle-sway.onnx'))).badges, TEXT.released);
    assert.equal(await page.locator('#drop.dragover').count(), 0);
    // Refused (it is no model), it is shown first.
    assert.equal(await page.locator('#files li .item-name').nth(0).textContent(), markup);
    assert.equal(await page.locator('#files img').count(), 0);
    assert.equal(await page.evaluate(() => window.lkInjected), undefined);
    await closePage(page);
  });

  test('the session cannot be read: the page says what to do', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.route('**/api/import-session', (route) => route.fulfill({ status: 403, json: { ok: false, error: 'x' } }));
    await page.goto(pageUrl);
    await page.locator('#session-text', { hasText: TEXT.sessionFailed }).waitFor();
    // Files can still be looked at, but without a session nothing can be sent.
    await page.setInputFiles('#file-input', [path.join(MODELS, 'idle-sway.onnx')]);
    await page.locator('#import:disabled', { hasText: '导入 1 个模型' }).waitFor();
    await page.locator('#status', { hasText: '会话不可用，现在无法导入。' }).waitFor();
    await shot(page, '10-error-session');
    await page.unroute('**/api/import-session');
    await Promise.all([page.waitForEvent('load'), page.locator('#session').getByRole('button', { name: '刷新本页' }).click()]);
    await page.locator('#session-text', { hasText: robot.target }).waitFor();
    await context.close();
  });

  // Answers the real program gives only under load or faults, handed to the
  // page in a narrow window (as at 200 % zoom): each one's advice, the
  // selection kept for a retry, nothing wider than the window.
  const answers = [
    // A body cut for its slow rate: its own advice, never a file's refusal.
    ['408', { status: 408, json: { error: TEXT.slowUpload, ok: false } }, TEXT.next408],
    ['409', { status: 409, json: { error: '上一次导入尚未完成。', ok: false } }, TEXT.next409],
    ['413', { status: 413, body: '' }, TEXT.next413],
    ['502', { status: 502, json: { error: 'SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。', ok: false } }, TEXT.next502],
    ['network', null, TEXT.network],
  ];
  for (const [name, answer, advice] of answers) {
    test(`answer ${name}: the advice is shown and the selection kept`, async () => {
      const page = await openPage({ viewport: { width: 360, height: 800 } });
      await page.route('**/api/import-models', (route) => (answer ? route.fulfill(answer) : route.abort('connectionreset')));
      await page.setInputFiles('#file-input', [path.join(MODELS, 'recover-fall.onnx'), path.join(files, 'candidate-a.onnx')]);
      await (await waitForImportButton(page, 2)).click();
      await page.locator('#outcome.fail', { hasText: advice }).waitFor();
      if (answer && answer.json) assert.equal(await page.locator('#outcome .server-text').textContent(), answer.json.error);
      if (answer) await assertCauseFirst(page, '#outcome');
      assert.equal(await page.locator('#files li.is-server-refused').count(), 0);
      await waitForImportButton(page, 2);
      await noHorizontalScroll(page);
      await shot(page, `11-error-${name}-narrow`);
      await closePage(page);
    });
  }

  test('the user guide opens in a new tab; the page keeps its selection', async () => {
    const page = await openPage();
    await page.setInputFiles('#file-input', [path.join(MODELS, 'walk-stairs.onnx')]);
    await waitForImportButton(page, 1);
    const link = page.getByRole('link', { name: /^使用说明/ });
    assert.equal(await link.getAttribute('rel'), 'noopener');
    const [guide] = await Promise.all([page.context().waitForEvent('page'), link.click()]);
    await guide.waitForLoadState();
    assert.equal(new URL(guide.url()).pathname, '/lumenkite-user-guide.html');
    assert.equal(await guide.title(), '模型导入助手使用说明');
    assert.equal(await guide.evaluate(() => window.opener), null);
    assert.equal(new URL(page.url()).pathname, '/lumenkite-robot-import.html');
    assert.deepEqual(await page.locator('#files .item-name').allTextContents(), ['walk-stairs.onnx']);
    await waitForImportButton(page, 1);
    // The guide is in the page's context: its refusals would be counted too.
    await closePage(page);
  });

  test('dark mode and a narrow window: refused files first, the address breaks only after "@"', async () => {
    const target = 'operator@robot-arm-07.lab.example';
    // A longer address than the demo robot's, shown only (nothing is sent).
    const context = await browser.newContext({ viewport: { width: 360, height: 800 }, locale: 'zh-CN', colorScheme: 'dark' });
    const violations = await recordPolicyViolations(context);
    const dark = await context.newPage();
    await dark.route('**/api/import-session', async (route) => {
      const real = await route.fetch();
      await route.fulfill({ response: real, json: { ...(await real.json()), target } });
    });
    await dark.goto(pageUrl);
    await dark.locator('#session-text', { hasText: target }).waitFor();
    await dark.locator('body[data-check="ready"]').waitFor({ state: 'attached' });
    // The user part and the host each on a line of their own, the host whole.
    const lines = await dark.locator('#session-text').evaluate((node) => {
      const tops = (n) => { const r = document.createRange(); r.selectNodeContents(n);
        return [...new Set([...r.getClientRects()].map((x) => Math.round(x.top)))]; };
      const host = node.lastChild;
      return { all: tops(node).length, host: tops(host).length, hostText: host.textContent };
    });
    assert.equal(lines.hostText, 'robot-arm-07.lab.example');
    assert.equal(lines.host, 1, 'the host name is broken');
    assert.equal(lines.all, 2);
    const background = await dark.evaluate(() => getComputedStyle(document.querySelector('main')).backgroundColor);
    const [r, g, b] = background.match(/\d+/g).map(Number);
    assert.ok(r + g + b < 150, `the page is not dark: ${background}`);
    await dark.setInputFiles('#file-input', [path.join(MODELS, 'walk-flat.onnx'), path.join(files, 'candidate-a.onnx'),
      path.join(files, 'wrong-input.onnx')]);
    await waitForImportButton(dark, 2);
    assert.deepEqual(await dark.locator('#files .item-name').allTextContents(),
      ['wrong-input.onnx', 'walk-flat.onnx', 'candidate-a.onnx']);
    await noHorizontalScroll(dark);
    await shot(dark, '14-dark-narrow');

    // The guide follows the same setting.
    await dark.goto(pageUrl.replace(/[^/]+$/, 'lumenkite-user-guide.html#reasons'));
    const guideBackground = await dark.evaluate(() => getComputedStyle(document.querySelector('main')).backgroundColor);
    assert.ok(guideBackground.match(/\d+/g).map(Number).reduce((a, c) => a + c, 0) < 150, guideBackground);
    await noHorizontalScroll(dark);
    await shot(dark, '15-guide-dark-narrow', {});
    assert.deepEqual(violations, []);
    await context.close();
  });

  test("the guide on a wide screen keeps its contents in reach; each of its links has its anchor", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
    const violations = await recordPolicyViolations(context);
    const guide = await context.newPage();
    await guide.goto(pageUrl.replace(/[^/]+$/, 'lumenkite-user-guide.html#reason-unsupported-onnx-operator'));
    const toc = await guide.locator('nav.toc').boundingBox();
    const text = await guide.locator('main h1').boundingBox();
    assert.ok(toc.y >= 0 && toc.y < 100 && toc.x + toc.width <= text.x, JSON.stringify({ toc, text }));
    assert.ok(await guide.locator('a.to-top').isVisible());
    await shot(guide, '16-guide-wide', {});
    await guide.locator('a.to-top').click();
    await guide.waitForFunction(() => { const r = document.querySelector('h1').getBoundingClientRect(); return r.top >= 0 && r.top < 100; });
    const hrefs = await guide.locator('a[href^="#"]').evaluateAll((links) => links.map((a) => a.getAttribute('href').slice(1)));
    for (const id of hrefs) assert.ok(GUIDE_IDS.has(id), `the guide links to a missing #${id}`);
    assert.deepEqual(violations, []);
    await context.close();
  });

  test('leaving during the upload asks first; staying lets the import finish', async () => {
    const page = await openPage();
    await page.setInputFiles('#file-input', [path.join(MODELS, 'climb-slope.onnx'), path.join(files, 'candidate-b.onnx')]);
    const button = await waitForImportButton(page, 2);
    // Throttled only for as long as the question takes, well within the
    // program's first 2 s for a body.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 16 * 1024 });
    await button.click();
    await page.locator('#outcome p', { hasText: new RegExp('^' + TEXT.uploading + '（[1-9]\\d*%）$') }).waitFor();
    const asked = page.waitForEvent('dialog');
    await page.close({ runBeforeUnload: true });
    const dialog = await asked;
    assert.equal(dialog.type(), 'beforeunload');
    await dialog.dismiss();
    assert.ok(!page.isClosed());
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await page.locator('#outcome.ok').waitFor();
    await closePage(page);
  });

  // After a 502 the page asks the status route where the transfer failed and
  // gives that class's next step, which the guide quotes word for word. A
  // "last" the page saw before its import, or one with another message, is
  // not this import's: then the general advice stays.
  const FINISHED = '2026-12-20T14:03:05Z';
  const failed = (failure, error) => ({ ok: false, target: 'x@robot-sim', finished: FINISHED, error, failure });
  const classes = [
    ['login', TEXT.sshFailed, /重新启动导入助手/, /相同的选择/],
    ['link', TEXT.sshFailed, /用相同的选择重试/],
    ['timeout', 'SSH 超时。可用相同选择重试并再次核对接收回执。', /没有及时回答/],
    ['robot', TEXT.sshFailed, /stage-lumenkite-models\.sh:/],
    ['receipt', '机器人回执与本次导入不匹配。', /登录脚本/],
    ['local', '无法打开传输文件。', /不必重新启动导入助手/],
    ['cancelled', TEXT.cancelled, /取消之前的模型集/, /助手窗口/],
  ];
  for (const [failure, error, says, never] of classes) {
    test(`a 502 that failed at "${failure}" leads with its cause and next step, the program's message after; narrow window`, async () => {
      const page = await failedImport(null, failed(failure, error), error, { width: 360, height: 800 });
      const next = page.locator(`#outcome .next[data-failure="${failure}"]`);
      const text = await next.textContent();
      assert.match(text, says);
      if (never) assert.doesNotMatch(text, never);
      const [label, rest] = await next.evaluate((n) => [n.firstChild.textContent, n.childNodes[1].textContent.trim()]);
      assert.ok(GUIDE.includes('<td>' + label.replace(/。$/, '') + '</td>'), 'the guide lacks the class ' + label);
      assert.ok(GUIDE.includes(rest), 'the guide does not quote: ' + rest);
      await assertCauseFirst(page, '#outcome');
      await noHorizontalScroll(page);
      await shot(page, `13-failure-${failure}-narrow`);
      await closePage(page);
    });
  }
  for (const [name, before, after] of [
    ['an outcome seen before the import', failed('login', TEXT.sshFailed), failed('login', TEXT.sshFailed)],
    ['an outcome with another message', null, failed('robot', '无法打开传输文件。')],
  ]) {
    test(`a 502 beside ${name} keeps the general advice`, async () => {
      const page = await failedImport(before, after, TEXT.sshFailed);
      await page.locator('#outcome .next', { hasText: TEXT.next502 }).waitFor();
      assert.equal(await page.locator('#outcome .next[data-failure]').count(), 0);
      await closePage(page);
    });
  }

  // An import answered 502 with `error`, while the status route reports
  // `before` as the last outcome until then and `after` from then on.
  async function failedImport(before, after, error, viewport) {
    let answered = false;
    const status = (last) => ({ elapsed_ms: 0, last, phase: 'idle', sent: 0, total: 0 });
    const page = await openPage({ viewport, prepare: async (p) => {
      await p.route('**/api/import-status', (route) => route.fulfill({ json: status(answered ? after : before) }));
      await p.route('**/api/import-models', (route) => {
        answered = true;
        return route.fulfill({ status: 502, json: { error, ok: false } });
      });
    } });
    await page.setInputFiles('#file-input', [path.join(MODELS, 'push-recovery.onnx')]);
    await (await waitForImportButton(page, 1)).click();
    await page.locator('#outcome.fail .next').waitFor();
    assert.equal(await page.locator('#outcome .server-text').textContent(), error);
    return page;
  }

  // The requests the page sent to the cancel route: method, token, body.
  function recordCancels(page, reply) {
    const cancels = [];
    return { cancels, route: page.context().route('**/api/import-cancel', async (route) => {
      const r = route.request();
      cancels.push({ method: r.method(), authorization: await r.headerValue('authorization'), body: r.postData() });
      await route.fulfill(reply());
    }) };
  }
  const sessionToken = async (page) => (await page.evaluate(() => fetch('/api/import-session').then((r) => r.json()))).token;

  // An import the page finds running (as after a reload), on stand-ins of the
  // status and cancel routes: the button only while the transfer runs; it
  // posts the session's token and no body; the "last" that follows, with
  // failure "cancelled", is shown with its message and next step, as again
  // after a reload.
  // A link that stops taking bytes: after a moment the page says for how long,
  // and when the client (its keep-alive) and then the program give up.
  test('a stalled transfer (stand-ins) says how long it has been silent and when it is given up', async () => {
    const status = { elapsed_ms: 1000, last: null, phase: 'sending', sent: 4096, total: 1 << 19 };
    const page = await openPage({ prepare: (p) => p.context().route('**/api/import-status',
      (route) => route.fulfill({ json: status })) });
    const speed = page.locator('#outcome .figures span').nth(1);
    await page.locator('#outcome .figures', { hasText: '已发送 4 KiB' }).waitFor();
    Object.assign(status, { elapsed_ms: 2000, sent: 8192 });
    await page.locator('#outcome .figures', { hasText: '已发送 8 KiB' }).waitFor();
    for (const [silent, says, client, left] of [
      [4000, '几秒内没有数据发出…', false, null],
      [20000, '已有 20 秒没有数据发出。', true, '约 4 分 40 秒后'],
      [60000, '已有 1 分 00 秒没有数据发出。', false, '约 4 分 00 秒后'],
    ]) {
      status.elapsed_ms = 2000 + silent;
      await speed.filter({ hasText: says }).waitFor();
      const text = await speed.textContent();
      assert.equal(/SSH 客户端约 45 秒时会断开/.test(text), client, text);
      if (left) assert.ok(text.includes(left + '结束这次导入'), text);
    }
    await shot(page, '18-stalled-link');
    await closePage(page);
  });

  test('cancel of an import followed from the status route (stand-ins): the request and the outcome, also after a reload', async () => {
    const last = { ok: false, target: robot.target, finished: FINISHED, error: TEXT.cancelled, failure: 'cancelled' };
    let phase = 'checking';
    let recorder;
    const page = await openPage({ prepare: async (p) => {
      await p.context().route('**/api/import-status', (route) => route.fulfill({ json: phase === 'idle'
        ? { elapsed_ms: 9000, last, phase, sent: 0, total: 0 }
        : { elapsed_ms: 1500, last: null, phase, sent: 4096, total: 1 << 20 } }));
      recorder = recordCancels(p, () => { phase = 'idle'; return { json: { ok: true } }; });
      await recorder.route;
    } });
    const cancel = page.getByRole('button', { name: '取消导入' });
    await page.locator('#outcome .phase', { hasText: '导入助手正在接收并核验文件…' }).waitFor();
    assert.equal(await cancel.count(), 0, 'a cancel button while the files are checked');
    phase = 'sending';
    await cancel.waitFor();
    await shot(page, '17-cancel-button');
    await cancel.click();
    await page.locator('#outcome.fail .next[data-failure="cancelled"]').waitFor();
    assert.deepEqual(recorder.cancels, [{ method: 'POST', authorization: 'Bearer ' + await sessionToken(page), body: null }]);
    assert.equal(await page.locator('#outcome .server-text').textContent(), TEXT.cancelled);

    await page.reload();
    await page.locator('#previous .next[data-failure="cancelled"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#previous .server-text').textContent(), TEXT.cancelled);
    assert.equal(recorder.cancels.length, 1);
    await closePage(page);
  });

  // The page's own import, its client held by the ssh gate: the button comes
  // once the program sends. A stand-in cancel route answers that nothing is
  // being sent: the button goes, and the import ends as it would have.
  test('the cancel button of an import sent from the page, refused by a stand-in with 409', async () => {
    const page = await openPage();
    const recorder = recordCancels(page, () => ({ status: 409, json: { error: '没有正在发送的导入。', ok: false } }));
    await recorder.route;
    await page.setInputFiles('#file-input', [path.join(MODELS, 'walk-flat.onnx'), path.join(files, 'candidate-b.onnx')]);
    const button = await waitForImportButton(page, 2);
    fs.writeFileSync(gate, '');
    try {
      await button.click();
      const cancel = page.getByRole('button', { name: '取消导入' });
      await cancel.click();
      await page.locator('#outcome .cancel').waitFor({ state: 'hidden' });
      assert.deepEqual(recorder.cancels, [{ method: 'POST', authorization: 'Bearer ' + await sessionToken(page), body: null }]);
    } finally {
      fs.rmSync(gate, { force: true });
    }
    await page.locator('#outcome.ok').waitFor();
    await closePage(page);
  });

  // The same against the program's own cancel route. Until the program has
  // it (404), the button goes away, the import ends as it would have, and
  // the test is skipped.
  test('cancel of a held transfer: the robot keeps its sets, the page and a reloaded page say so', async (t) => {
    const setsDir = path.join(robotDir, 'home', '.local', 'share', 'lumenkite-import', 'sets');
    const sets = () => (fs.existsSync(setsDir) ? fs.readdirSync(setsDir).sort() : []);
    const page = await openPage();
    await page.setInputFiles('#file-input', [path.join(MODELS, 'turn-in-place.onnx'), path.join(files, 'candidate-a.onnx')]);
    const button = await waitForImportButton(page, 2);
    const before = sets();
    fs.writeFileSync(gate, '');
    let reply;
    try {
      const imported = page.waitForResponse((r) => r.url().endsWith('/api/import-models'), { timeout: 120000 });
      await button.click();
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/api/import-cancel')),
        page.getByRole('button', { name: '取消导入' }).click(),
      ]);
      if (answer.status() === 404) {
        await page.locator('#outcome .cancel').waitFor({ state: 'hidden' });
        fs.rmSync(gate, { force: true });
        await page.locator('#outcome.ok').waitFor();
        await closePage(page);
        t.skip('the program has no cancel route yet (404)');
        return;
      }
      assert.equal(answer.status(), 200);
      reply = await imported;
    } finally {
      fs.rmSync(gate, { force: true });
    }
    assert.equal(reply.status(), 502);
    assert.deepEqual(await reply.json(), { error: TEXT.cancelled, ok: false });
    await page.locator('#outcome.fail .next[data-failure="cancelled"]').waitFor();
    assert.deepEqual(sets(), before, "the robot's sets changed");
    await page.reload();
    await page.locator('#previous .next[data-failure="cancelled"]').waitFor({ state: 'attached' });
    await closePage(page);
  });

  test('a receipt that differs from what was sent is flagged, not marked as matching; narrow window', async () => {
    const page = await openPage({ viewport: { width: 360, height: 800 } });
    const long = path.join(files, 'candidate-a.onnx');
    const digest = sha256(fs.readFileSync(long));
    const setId = 'ab'.repeat(32);
    await page.route('**/api/import-models', (route) => route.fulfill({ status: 200, json: {
      ok: true, target: robot.target,
      receipt: { schema: 1, state: 'staged', set_id: setId, directory: `.local/share/lumenkite-import/sets/${setId}/models`,
                 models: [{ file: 'turn-in-place.onnx', sha256: catalog['turn-in-place.onnx'] },
                          { file: `candidate-${digest}.onnx`, sha256: 'f'.repeat(64) }] } } }));
    await page.setInputFiles('#file-input', [path.join(MODELS, 'turn-in-place.onnx'), long]);
    await (await waitForImportButton(page, 2)).click();
    await page.locator('#outcome.fail h2', { hasText: '回执与发送的内容不一致' }).waitFor();
    assert.deepEqual((await receiptRows(page)).map((r) => r[2]), ['一致', '不一致']);
    await noHorizontalScroll(page);
    await shot(page, '12-receipt-mismatch-narrow');
    await closePage(page);
  });
});
