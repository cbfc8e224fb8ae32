// Shared by the browser tests and benchmarks: Debian's chromium through
// playwright-core, and the program started on a throwaway target.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function launchChromium() {
  let chromium;
  try {
    ({ chromium } = await import(path.join(here, 'node_modules', 'playwright-core', 'index.mjs')));
  } catch (e) {
    throw new Error('playwright-core is missing: run tools/setup.sh (' + e.message + ')');
  }
  const executablePath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
  if (!executablePath) throw new Error('chromium not found: run tools/setup.sh');
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
  });
}

// Starts the program; resolves to the child and the page address it printed.
export async function startProgram(program, target = 'check@robot.invalid', env = process.env) {
  const child = spawn(program, ['--no-browser', '--target', target], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const errors = [];
  child.stderr.on('data', (d) => errors.push(d.toString()));
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error('program exited with ' + code + ': ' + errors.join(''))));
  });
  return { child, url, errors };
}

export async function stopProgram(child) {
  if (!child || child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  await exited;
}

// Collects, for every page of a browser context, what the Content Security
// Policy refused: the documents' securitypolicyviolation events and
// chromium's own console reports (the only trace some refusals leave).
export async function recordPolicyViolations(context) {
  const violations = [];
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`securitypolicyviolation: ${e.effectiveDirective} refused ${e.blockedURI || 'inline'} ` +
        `(${e.sourceFile || 'document'}:${e.lineNumber})`);
    });
  });
  context.on('console', (m) => {
    if (/securitypolicyviolation|Content Security Policy/i.test(m.text())) {
      violations.push(`${m.page() ? m.page().url() : 'a worker'}: ${m.text()}`);
    }
  });
  return violations;
}

// Runs axe-core in the page as it stands and fails on any serious or critical
// violation, naming each rule and the nodes it found.
let axeSource = null;
export async function assertAccessible(page, what) {
  if (axeSource === null) {
    try {
      axeSource = fs.readFileSync(path.join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
    } catch (e) {
      throw new Error('axe-core is missing: run tools/setup.sh (' + e.message + ')');
    }
  }
  // Evaluated through the debugger, so the page's own script policy is not loosened.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').replace(/\s+/g, ' ')).join('; ')}`);
  });
  if (found.length) throw new Error(`${what}: accessibility faults:\n  ` + found.join('\n  '));
}
