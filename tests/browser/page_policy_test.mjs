// The page's and the guide's Content Security Policy in chromium: inside a
// page of another local port they are not shown and take no click; markup
// slipped into them runs no inline script and takes no inline style, and the
// refusal is reported; their look comes from their own stylesheets; the
// page's workers run under the page's policy too.
//
// Environment: LK_PROGRAM (the built program), LK_ROOT (the repository).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium, recordPolicyViolations, startProgram, stopProgram } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = process.env.LK_ROOT || path.resolve(here, '..', '..');
const PROGRAM = process.env.LK_PROGRAM;
if (!PROGRAM) throw new Error('LK_PROGRAM is not set');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-page-policy-'));

let program, browser, pageUrl, framer;
const viewport = { width: 800, height: 600 };

// Another origin on this machine: a page holding SRC in a frame that fills the window.
function startFramer() {
  const server = http.createServer((req, res) => {
    const src = new URL(req.url, 'http://127.0.0.1').searchParams.get('src') || '';
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end('<!doctype html><title>framer</title><style>body { margin: 0 } iframe { border: 0; display: block }</style>' +
      `<iframe id="frame" src="${src.replace(/[<>"&]/g, '')}" width="${viewport.width}" height="${viewport.height}"></iframe>`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  ({ child: program, url: pageUrl } = await startProgram(PROGRAM));
  framer = await startFramer();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (framer) framer.close();
  await stopProgram(program);
  fs.rmSync(work, { recursive: true, force: true });
});

const siteUrl = (file) => pageUrl.replace(/[^/]+$/, file);
const origin = () => new URL(pageUrl).origin;

// Opens the framing page around url; resolves once chromium has refused the frame.
async function openFramed(page, url) {
  const refused = page.waitForEvent('console', (m) =>
    m.text().includes(origin()) && /frame-ancestors 'none'/.test(m.text()));
  await page.goto(`http://127.0.0.1:${framer.address().port}/?src=${encodeURIComponent(url)}`);
  await refused;
}

// Playwright starts catching file choosers a little after a listener is
// added; a round trip to the page lets that take effect before a click.
const settled = (page) => page.evaluate(() => 0);

// Console reports reach the test a little after the page made them.
async function until(ok, message) {
  for (let i = 0; i < 250 && !ok(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.ok(ok(), message());
}

const sites = [
  { name: 'the page', file: 'lumenkite-robot-import.html', title: '机器人模型导入',
    // Where the page draws from its own stylesheet, and what.
    styled: [['#drop', 'borderTopStyle', 'dashed'], ['#import', 'backgroundColor', 'rgb(169, 191, 217)']] },
  { name: 'the guide', file: 'lumenkite-user-guide.html', title: '模型导入助手使用说明',
    styled: [['#prepare', 'borderTopStyle', 'solid'], ['#toc-title', 'borderTopStyle', 'none']] },
];

describe('content security policy', () => {
  for (const site of sites) {
    test(`${site.name} is not shown inside a page of another local port`, async () => {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      const fromProgram = [];
      page.on('request', (r) => { if (r.url().startsWith(origin())) fromProgram.push(new URL(r.url()).pathname); });
      await openFramed(page, siteUrl(site.file));

      const frame = page.frames().find((f) => f !== page.mainFrame());
      assert.ok(frame, 'the framing page has no frame');
      assert.notEqual(frame.url(), siteUrl(site.file));
      assert.notEqual(await frame.title(), site.title);
      assert.equal(await frame.locator('main').count(), 0);
      // Its reply was read and thrown away: nothing it names was fetched, none of its script ran.
      assert.deepEqual(fromProgram, ['/' + site.file]);
      // The framing page cannot reach into the frame either.
      assert.equal(await page.evaluate(() => document.getElementById('frame').contentDocument), null);
      await context.close();
    });
  }

  test("a click where the page's button would be reaches nothing when it is framed", async () => {
    // Where "choose" is, in a window the frame's size; a click there opens the file chooser.
    const context = await browser.newContext({ viewport });
    const alone = await context.newPage();
    await alone.goto(pageUrl);
    await alone.locator('body[data-check]').waitFor({ state: 'attached' });
    const box = await alone.locator('#choose').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const chooser = alone.waitForEvent('filechooser');
    await settled(alone);
    await alone.mouse.click(x, y);
    assert.ok((await chooser).isMultiple());

    const framed = await context.newPage();
    await openFramed(framed, pageUrl);
    let chosen = 0;
    framed.on('filechooser', () => { chosen++; });
    await settled(framed);
    await framed.mouse.click(x, y);
    // Nothing is expected; the control above answered at once.
    await framed.waitForTimeout(500);
    assert.equal(chosen, 0);
    await context.close();
  });

  for (const site of sites) {
    test(`${site.name} takes its look from its stylesheet and refuses inline script, inline style and eval`, async () => {
      const context = await browser.newContext({ viewport });
      const violations = await recordPolicyViolations(context);
      const page = await context.newPage();
      await page.goto(siteUrl(site.file));
      await page.waitForLoadState('load');
      for (const [selector, property, value] of site.styled) {
        assert.equal(await page.locator(selector).evaluate((n, p) => getComputedStyle(n)[p], property), value,
          `${selector} ${property}`);
      }
      assert.deepEqual(violations, [], 'refused while loading');

      const got = await page.evaluate(async () => {
        document.body.insertAdjacentHTML('beforeend', '<img id="lk-img" src="lk-missing.png" onerror="window.lkRan = 1">' +
          '<p id="lk-styled" style="color: rgb(255, 0, 0)">x</p>');
        await new Promise((resolve) => {
          const img = document.getElementById('lk-img');
          img.addEventListener('error', resolve);
          if (img.complete) resolve();
        });
        let evaluated;
        try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
        return { ran: window.lkRan, color: getComputedStyle(document.getElementById('lk-styled')).color, evaluated };
      });
      assert.deepEqual(got, { ran: undefined, color: await page.evaluate(() => getComputedStyle(document.body).color),
                              evaluated: 'EvalError' });
      // The recorder the other browser tests rely on sees each refusal.
      for (const directive of ['script-src-attr', 'style-src-attr', 'script-src']) {
        await until(() => violations.some((v) => v.includes(`securitypolicyviolation: ${directive} `)),
          () => `no report of ${directive}:\n${violations.join('\n')}`);
      }
      await context.close();
    });
  }
  // Chromium gives a worker the policy of its own reply (none); other
  // browsers give it the page's. Under the page's policy both workers still
  // run: the digests and the check's WebAssembly.
  test("the page's workers run under the page's own policy", async () => {
    const context = await browser.newContext({ viewport });
    const violations = await recordPolicyViolations(context);
    const policy = (await (await context.request.get(pageUrl)).headers())['content-security-policy'];
    assert.match(policy, /frame-ancestors 'none'/);
    await context.route(/lumenkite-(model-check|sha256)-worker\.js$/, async (route) => {
      const reply = await route.fetch();
      await route.fulfill({ response: reply, headers: { ...reply.headers(), 'content-security-policy': policy } });
    });
    const page = await context.newPage();
    await page.goto(pageUrl);
    await page.locator('body[data-check="ready"]').waitFor({ state: 'attached' });
    const model = fs.readFileSync(path.join(ROOT, 'release', 'models', 'walk-flat.onnx'));
    const noise = randomBytes(4096);
    fs.writeFileSync(path.join(work, 'renamed.onnx'), model);
    fs.writeFileSync(path.join(work, 'noise.onnx'), noise);
    await page.setInputFiles('#file-input', [path.join(work, 'renamed.onnx'), path.join(work, 'noise.onnx')]);
    await page.locator('#status', { hasText: /^已选择 2 个文件/ }).waitFor();
    // Refused files are shown first.
    const rows = await page.locator('#files li').evaluateAll((items) => items.map((li) => [
      li.querySelector('.import-name').dataset.name, li.querySelector('.item-state span').textContent]));
    const sha256 = (data) => createHash('sha256').update(data).digest('hex');
    assert.deepEqual(rows[1], [`candidate-${sha256(model)}.onnx`, '可以导入']);
    assert.equal(rows[0][0], `candidate-${sha256(noise)}.onnx`);
    assert.notEqual(rows[0][1], '可以导入');
    assert.equal(await page.locator('#files li.is-refused').count(), 1);
    assert.deepEqual(violations, []);
    await context.close();
  });
});
