// The program's status route (the import under way and the last one of this
// run), its cancel route, and the shapes of what they answer.
import { bearer } from './session.js';
import { facts } from './texts.js';

export const PHASES = facts.phases;
export const HEX64 = /^[0-9a-f]{64}$/;

export function lastKey(last) { return last ? JSON.stringify(last) : ''; }

function isStatus(s) {
  return s && typeof s === 'object' && PHASES.indexOf(s.phase) >= 0 &&
    typeof s.sent === 'number' && typeof s.total === 'number' && typeof s.elapsed_ms === 'number' &&
    (s.last === null || (typeof s.last === 'object' && typeof s.last.ok === 'boolean'));
}

export function readStatus(session) {
  return fetch('/api/import-status', { cache: 'no-store', headers: { Authorization: bearer(session) } })
    .then((r) => { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
    .then((s) => { if (!isStatus(s)) throw new Error('bad status'); return s; });
}

// Asks the program to end the running transfer; resolves to the reply's
// status (0 when there was none). The import's own reply says how it ended.
export function cancelImport(session) {
  return fetch('/api/import-cancel', { method: 'POST', cache: 'no-store', headers: { Authorization: bearer(session) } })
    .then((r) => r.status, () => 0);
}

// A receipt in the page's terms, { setId, directory, previous, models: [{ file,
// sha256 }], whole: the receipt as received }, read by the members the program
// checks; null for anything else.
const R = facts.receipt || {};
export function receiptOf(r) {
  if (!r || typeof r !== 'object') return null;
  const models = r[R.models];
  if (typeof r[R.setId] !== 'string' || !HEX64.test(r[R.setId]) || typeof r[R.directory] !== 'string' ||
      !Array.isArray(models) || !models.every((m) => m && typeof m[R.file] === 'string' && typeof m[R.digest] === 'string'))
    return null;
  return { setId: r[R.setId], directory: r[R.directory], previous: r.previous,
           models: models.map((m) => ({ file: m[R.file], sha256: m[R.digest] })), whole: r };
}
