// The program's own model check (its sources in WebAssembly) in a worker, and
// the naming of candidate models.
import { facts } from './texts.js';

// How a candidate is named: prefix + digest + suffix, as the program names it
// (written by the build from its sources, so also without the check's files).
export const naming = facts.naming;

export function candidateName(digest) { return naming.prefix + digest + naming.suffix; }

// A released model keeps its name; every other file is named after its digest.
export function importNameFor(released, name, digest) {
  const known = released && Object.prototype.hasOwnProperty.call(released, name) ? released[name] : null;
  return known === digest ? name : candidateName(digest);
}

// A candidate's name with its digest cut to the first 8 characters; other names as they are.
export function shortName(name) {
  const p = naming.prefix, s = naming.suffix;
  if (name.length !== p.length + 64 + s.length || !name.startsWith(p) || !name.endsWith(s)) return name;
  const digest = name.slice(p.length, p.length + 64);
  return /^[0-9a-f]{64}$/.test(digest) ? p + digest.slice(0, 8) + '\u2026' + s : name;
}

// Resolves to { sizeMessage, sizeHint, hint(reason), check(name, bytes, digest) }
// or to null when the check cannot be loaded. check() takes a file's own name
// and resolves to { importName, verdict, about }: the program's name for it;
// verdict '' (accepted), the program's message, or null when the file could
// not be checked; about the refusal's { detail, headline, fix }, or null.
// Unchecked files are sent: the program judges every file in any case.
export function loadCheck() {
  return new Promise((resolve) => {
    let worker;
    let waiting = Object.create(null);
    let nextCheck = 1;
    let dead = false;
    function fail() {
      dead = true;
      if (worker) worker.terminate();
      Object.keys(waiting).forEach((id) => waiting[id]({ importName: null, verdict: null, about: null, hint: null }));
      waiting = Object.create(null);
      resolve(null);
    }
    function ask(message, transfer) {
      return new Promise((done) => {
        const id = nextCheck++;
        waiting[id] = done;
        worker.postMessage(Object.assign({ id }, message), transfer || []);
      });
    }
    try {
      worker = new Worker('lumenkite-model-check-worker.js');
    } catch (err) {
      fail();
      return;
    }
    worker.onerror = (ev) => { ev.preventDefault(); fail(); };
    worker.onmessage = (ev) => {
      const m = ev.data;
      if (m.unavailable) { fail(); return; }
      if (m.ready) {
        resolve({
          sizeMessage: m.sizeMessage,
          sizeHint: m.sizeHint || null,
          // The headline and fix for a reason an import replied with, or null.
          hint: (reason) => (dead ? Promise.resolve(null) : ask({ reason }).then((r) => r.hint || null)),
          check: (name, buffer, digest) => (dead
            ? Promise.resolve({ importName: null, verdict: null, about: null })
            : ask({ name, bytes: buffer, digest }, [buffer]).then((r) =>
              ({ importName: r.importName || null, verdict: r.verdict, about: r.about || null })))
        });
        return;
      }
      const done = waiting[m.id];
      delete waiting[m.id];
      if (done) done(m);
    };
  });
}
