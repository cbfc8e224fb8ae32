// The page's model check (the program's sources in WebAssembly) against the
// tool lumenkite-model-check: for every test model, released and candidate,
// valid and refused, the page names the file as the tool does and shows the
// verdict the tool prints, byte for byte, with a hint for each refusal; the
// WebAssembly entry gives the detail, headline and fix the tool gives.
//
// Environment: LK_PROGRAM, LK_ROOT, LK_MODEL_CHECK, LK_ARTIFACTS (as the import page test).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium, recordPolicyViolations, startProgram, stopProgram } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = process.env.LK_ROOT || path.resolve(here, '..', '..');
const PROGRAM = process.env.LK_PROGRAM;
const MODEL_CHECK = process.env.LK_MODEL_CHECK;
const ARTIFACTS = process.env.LK_ARTIFACTS || path.resolve('test-artifacts', 'browser');
const MODELS = path.join(ROOT, 'release', 'models');
const MiB16 = 16 * 1024 * 1024;
if (!PROGRAM || !MODEL_CHECK) throw new Error('LK_PROGRAM and LK_MODEL_CHECK must be set');

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const candidate = (data) => `candidate-${sha256(data)}.onnx`;
const catalog = Object.fromEntries(fs.readFileSync(path.join(MODELS, 'catalog.tsv'), 'utf8')
  .trim().split('\n').map((line) => line.split('\t')));
const importName = (name, data) => (catalog[name] === sha256(data) ? name : candidate(data));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-page-check-'));
let program, browser, pageUrl;

function python(script, ...args) {
  const r = spawnSync('/usr/bin/python3', [script, ...args], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${script} failed: ${r.stderr}`);
}

// Every model file of the tests, each in a folder of its own (several share a name).
function fixtures() {
  const out = [];
  const add = (name, data) => {
    const dir = path.join(work, 'in', String(out.length));
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), data);
    out.push({ path: path.join(dir, name), name, data });
  };
  for (const [name, digest] of Object.entries(catalog)) {
    const data = fs.readFileSync(path.join(MODELS, name));
    add(name, data);
    add(`candidate-${digest}.onnx`, data);
  }
  // The model-check tests' positives and negatives, and the browser test's models.
  const seeds = path.join(work, 'seeds');
  python(path.join(ROOT, 'modelcheck', 'model_files_test.py'), '--seeds', seeds);
  for (const f of fs.readdirSync(seeds).sort()) add(candidate(fs.readFileSync(path.join(seeds, f))), fs.readFileSync(path.join(seeds, f)));
  const made = path.join(work, 'made');
  python(path.join(here, 'make_models.py'), made);
  for (const f of fs.readdirSync(made).sort()) add(f, fs.readFileSync(path.join(made, f)));
  // Identity: altered, renamed and mis-named files, which the page names afresh.
  const walk = fs.readFileSync(path.join(MODELS, 'walk-flat.onnx'));
  const altered = Buffer.from(walk);
  altered[altered.length - 1] ^= 1;
  add('walk-flat.onnx', altered);
  add('WALK-FLAT.onnx', walk);
  const fresh = fs.readFileSync(path.join(made, 'candidate-a.onnx'));
  add(`candidate-${sha256(fresh).toUpperCase()}.onnx`, fresh);
  add(candidate(walk), fs.readFileSync(path.join(MODELS, 'idle-sway.onnx')));
  // Sizes: empty, the limit and one byte more; short random files, whose
  // names only match when the page's SHA-256 pads every length right.
  add(candidate(Buffer.alloc(0)), Buffer.alloc(0));
  const big = randomBytes(MiB16);
  add(candidate(big), big);
  const over = Buffer.concat([big, Buffer.from([0])]);
  add(candidate(over), over);
  for (let n = 1; n <= 130; n++) {
    const data = randomBytes(n);
    add(candidate(data), data);
  }
  return out;
}

// lumenkite-model-check --json on the files: an object per file, in order.
function toolVerdicts(files) {
  const tool = spawnSync(MODEL_CHECK, ['--json', ...files.map((f) => f.path)],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(tool.stderr, '');
  return JSON.parse(tool.stdout);
}

// Batches the page takes at once: at most 16 files, no two with one import name.
function batches(files) {
  const out = [];
  for (const f of files) {
    const name = importName(f.name, f.data);
    let b = out.find((x) => x.length < 16 && !x.some((y) => importName(y.name, y.data) === name));
    if (!b) out.push((b = []));
    b.push(f);
  }
  return out;
}

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  ({ child: program, url: pageUrl } = await startProgram(PROGRAM));
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  await stopProgram(program);
  fs.rmSync(work, { recursive: true, force: true });
});

describe("the page's model check", () => {
  test('gives every test model the verdict of lumenkite-model-check, with a hint for each refusal', async () => {
    const files = fixtures();
    const page = await browser.newPage();
    const violations = await recordPolicyViolations(page.context());
    const errors = [];
    let uploads = 0;
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('request', (r) => { if (r.url().endsWith('/api/import-models')) uploads++; });
    await page.goto(pageUrl);
    const seen = [];
    for (const batch of batches(files)) {
      await page.setInputFiles('#file-input', batch.map((f) => f.path));
      await page.locator('#status', { hasText: new RegExp(`^已选择 ${batch.length} 个文件`) }).waitFor();
      await page.waitForFunction(() => !document.querySelector('#files li.is-pending'));
      // The list shows refused files first; the page keeps each file's node, so match by the file itself.
      const rows = await page.locator('#files li').evaluateAll((items) => items.map((li) => ({
        name: li.querySelector('.item-name').textContent,
        importName: li.querySelector('.import-name').dataset.name,
        digest: li.dataset.digest,
        state: li.querySelector(li.classList.contains('is-refused') ? '.reason' : '.item-state span').textContent,
        hint: li.querySelector('.fix').hidden ? '' : li.querySelector('.fix').textContent,
        headline: li.querySelector('.why').hidden ? '' : li.querySelector('.why-head').textContent,
        href: li.querySelector('.why a').getAttribute('href'),
      })));
      assert.equal(rows.length, batch.length);
      const left = rows.slice();
      batch.forEach((f) => {
        const digest = sha256(f.data);
        const i = left.findIndex((r) => r.name === f.name && (r.digest === '' || r.digest === digest));
        assert.ok(i >= 0, f.path);
        seen.push({ ...left[i], file: f });
        left.splice(i, 1);
      });
      await page.getByRole('button', { name: '清空' }).click();
    }

    // The tool names each file as the page does; files the page reads no
    // further than their size keep their own name.
    const entries = toolVerdicts(seen.map((s) => s.file));
    const guideIds = new Set([...fs.readFileSync(path.join(ROOT, 'release', 'site', 'lumenkite-user-guide.html'), 'utf8')
      .matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
    assert.equal(entries.length, seen.length);
    const reasons = new Set();
    entries.forEach((entry, i) => {
      const s = seen[i];
      assert.equal(entry.file, s.file.path);
      assert.equal(entry.name, s.importName === '—' ? s.file.name : s.importName, s.file.path);
      if (s.importName !== '—') assert.equal(entry.name, importName(s.file.name, s.file.data), s.file.path);
      assert.equal(s.state, entry.accepted ? '可以导入' : entry.reason, s.file.path);
      if (!entry.accepted) {
        reasons.add(entry.reason);
        assert.notEqual(s.hint, '', `no hint for "${entry.reason}"`);
        // Chinese first: the program's headline (for the one size message, the
        // page's own, which tells empty from too large); its link leads to an anchor of the guide.
        const sizeHeadline = s.file.data.length === 0 ? '文件为空。' : '文件超过 16 MiB。';
        assert.equal(s.headline, entry.reason === '模型为空或超过 16 MiB。' ? sizeHeadline : entry.headline || s.state, s.file.path);
        const anchor = /^\/lumenkite-user-guide\.html#(.+)$/.exec(s.href);
        assert.ok(anchor && guideIds.has(anchor[1]), `"${entry.reason}" links to ${s.href}`);
      }
    });
    // The fixtures reach far into the rules, and nothing was sent.
    assert.ok(reasons.size >= 12, [...reasons].join(' | '));
    assert.ok(entries.filter((e) => e.accepted).length >= 20);
    assert.equal(uploads, 0);
    assert.deepEqual(errors, []);
    assert.deepEqual(violations, [], 'refused by the content security policy');
    await page.close();
  });

  test("the WebAssembly entry names each file and gives it the tool's detail, headline and fix", async () => {
    const files = fixtures();
    const entries = toolVerdicts(files);
    const page = await browser.newPage();
    const violations = await recordPolicyViolations(page.context());
    // The files reach the page through a route of the test, not the program.
    await page.route('**/fixture/*', (route) =>
      route.fulfill({ body: files[Number(route.request().url().split('/').pop())].data }));
    await page.goto(pageUrl);
    const judged = await page.evaluate(async ([names, ownNames]) => {
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = 'lumenkite-model-check.js';
        script.onload = resolve;
        script.onerror = reject;
        document.head.append(script);
      });
      const m = await self.lkModelCheck();
      const encode = (text) => new TextEncoder().encode(text);
      // The C strings of one call, in memory from malloc; read the heap after
      // every allocation, since growing the memory replaces it.
      const withArgs = (arrays, call) => {
        const ptrs = arrays.map((a) => m._malloc(a.length + 1));
        try {
          arrays.forEach((a, k) => m.HEAPU8.set(a, ptrs[k]));
          return m.UTF8ToString(call(...arrays.flatMap((a, k) => [ptrs[k], a.length])));
        } finally {
          ptrs.forEach((p) => m._free(p));
        }
      };
      const out = [];
      for (let i = 0; i < names.length; i++) {
        const bytes = new Uint8Array(await (await fetch('fixture/' + i)).arrayBuffer());
        const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
          (b) => b.toString(16).padStart(2, '0')).join('');
        const named = withArgs([encode(ownNames[i]), encode(digest)], m._lk_import_file_name);
        const reason = withArgs([encode(names[i]), bytes, encode(digest)], m._lk_check_model);
        const verdict = JSON.parse(m.UTF8ToString(m._lk_model_check_verdict()));
        const hint = JSON.parse(withArgs([encode(reason)], m._lk_model_check_hint));
        out.push({ named, reason, verdict, hint });
      }
      // The candidate form the build wrote for the page, which it uses also
      // without the check, is the entry's.
      const probe = '0'.repeat(64);
      const form = withArgs([encode(''), encode(probe)], m._lk_import_file_name).split(probe);
      const { naming } = await import(new URL('lumenkite-robot-import/check.js', location.href).href);
      return { out, form, generated: [naming.prefix, naming.suffix] };
    }, [entries.map((e) => e.name), files.map((f) => f.name)]);
    assert.deepEqual(judged.generated, judged.form);
    const details = new Set();
    judged.out.forEach(({ named, reason, verdict, hint }, i) => {
      const { accepted, detail, headline, fix } = entries[i];
      // Files the tool reads no further than their size keep their own name there.
      if (entries[i].name !== files[i].name) assert.equal(named, entries[i].name, files[i].path);
      assert.equal(named, importName(files[i].name, files[i].data), files[i].path);
      assert.deepEqual(verdict, { accepted, reason: entries[i].reason, detail, headline, fix }, files[i].path);
      assert.equal(reason, entries[i].reason, files[i].path);
      // A refusal known by its text alone, as an import's reply gives it, has the same hint.
      assert.deepEqual(hint, { headline, fix }, files[i].path);
      if (!accepted) {
        assert.ok(headline && fix && detail, `no hint or detail for "${reason}"`);
        details.add(detail);
      }
    });
    assert.ok(details.size >= 20, [...details].join(' | '));
    assert.deepEqual(violations, [], 'refused by the content security policy');
    await page.close();
  });

  test('a name ends in the model suffix for the page exactly when it does for the tool', async () => {
    // Any ASCII case counts; no other letter folds, nothing may follow.
    const names = {
      'm.onnx': true, 'm.ONNX': true, 'm.OnNx': true, '.onnx': true, 'm.tar.onnx': true,
      'm.onnx.pt': false, 'm.pt': false, 'onnx': false, 'm.onnx ': false, 'm_onnx': false,
      'm.onnｘ': false, 'm.ＯＮＮＸ': false, 'm.onn\u00d7': false,
    };
    const dir = path.join(work, 'suffix');
    fs.mkdirSync(dir, { recursive: true });
    const list = Object.keys(names).map((name) => {
      fs.writeFileSync(path.join(dir, name), 'x');
      return { path: path.join(dir, name) };
    });
    const page = await browser.newPage();
    await page.goto(pageUrl);
    const { inPage, notOnnx } = await page.evaluate(async (all) => {
      const selection = await import(new URL('lumenkite-robot-import/selection.js', location.href).href);
      return { inPage: all.map((n) => selection.hasModelSuffix(n)), notOnnx: window.lkFacts.messages.notOnnx.text };
    }, Object.keys(names));
    const byTool = toolVerdicts(list).map((v) => v.reason !== notOnnx);
    assert.deepEqual(inPage, Object.values(names));
    assert.deepEqual(byTool, Object.values(names));
    await page.close();
  });

  test("the build's facts for the page name every reason of the check, and the user guide quotes each at its anchor", async () => {
    const page = await browser.newPage();
    await page.goto(pageUrl);
    const { facts, failures, pageFailures } = await page.evaluate(async () => {
      const texts = await import(new URL('lumenkite-robot-import/texts.js', location.href).href);
      return { facts: window.lkFacts, failures: texts.FAILURES, pageFailures: Object.keys(texts.T.failure) };
    });
    // Every failure class the program names has the page's cause and next step, and no other.
    assert.deepEqual([...pageFailures].sort(), [...failures].sort());
    assert.ok(failures.length > 0);

    // Every fixed reason is written once, in model_refusal.h; the build read each one.
    const source = fs.readFileSync(path.join(ROOT, 'modelcheck', 'model_refusal.h'), 'utf8');
    const reasons = [...source.matchAll(/RefusalReason\s+k\w+\{\s*"([^"]+)"/g)].map((m) => m[1]);
    assert.ok(reasons.length >= 30, reasons.join(' | '));
    const known = new Map(Object.entries(facts.reasons));
    Object.values(facts.messages).forEach((m) => known.set(m.text, m.anchor));
    for (const r of reasons) assert.ok(known.has(r), `the page's facts lack "${r}"`);

    // Each message's anchor is its row, or a span of its own in the row's
    // message cell; the cell has the message alone on a line, and where the
    // facts say what to do, the row says it word for word.
    await page.goto(pageUrl.replace(/[^/]+$/, 'lumenkite-user-guide.html'));
    const places = await page.evaluate((anchors) => anchors.map((id) => {
      const node = document.getElementById(id);
      const row = node && node.closest('tr');
      const cell = row && row.querySelector('td.msg');
      if (!cell || (node !== row && node.parentElement !== cell)) return { id, found: false };
      return {
        id, found: true,
        own: node === row ? null : node.textContent,
        lines: cell.innerHTML.split(/<br\s*\/?>/).map((t) => t.replace(/<[^>]*>/g, '').trim()),
        rest: [...row.children].slice([...row.children].indexOf(cell) + 1)
          .map((d) => d.textContent.replace(/\s+/g, ' ').trim()).join(' '),
      };
    }), [...known.values()]);
    const fixes = new Map(Object.values(facts.messages).filter((m) => m.fix).map((m) => [m.anchor, m.fix]));
    [...known.keys()].forEach((message, i) => {
      const p = places[i];
      assert.ok(p.found, `the user guide has no row at #${p.id} for "${message}"`);
      assert.ok(p.lines.includes(message), `the row at #${p.id} does not quote "${message}"`);
      if (p.own !== null) assert.equal(p.own, message, `#${p.id}`);
      assert.notEqual(p.rest, '', `#${p.id}`);
      if (fixes.has(p.id)) assert.equal(p.rest, fixes.get(p.id), `#${p.id}`);
    });
    await page.close();
  });
});
