// The program's status route (the import under way and the last one of this
// run), its cancel route, and the shapes of what they answer.
import { bearer, ROUTES } from './session.js';
import { facts } from './texts.js';

export const PHASES = facts.phases;
// Each phase's name by the program's enumerator: PHASE.idle, PHASE.sending, ...
export const PHASE = facts.phase;
export const HEX64 = /^[0-9a-f]{64}$/;

export function lastKey(last) { return last ? JSON.stringify(last) : ''; }

// The route's answer in the page's terms, { phase, sent, total, elapsed_ms,
// last: null or { ok, target, finished, error, failure, receipt } }, read by
// the members the program writes; null when it is no status.
const S = facts.status || {}, L = facts.last || {};
function statusOf(s) {
  if (!s || typeof s !== 'object' || PHASES.indexOf(s[S.phase]) < 0 || typeof s[S.sent] !== 'number' ||
      typeof s[S.total] !== 'number' || typeof s[S.elapsed] !== 'number') return null;
  const l = s[S.last];
  if (l !== null && (!l || typeof l !== 'object' || typeof l[L.ok] !== 'boolean')) return null;
  return { phase: s[S.phase], sent: s[S.sent], total: s[S.total], elapsed_ms: s[S.elapsed],
           last: l && { ok: l[L.ok], target: l[L.target], finished: l[L.finished], error: l[L.error],
                        failure: l[L.failure], receipt: l[L.receipt] } };
}

export function readStatus(session) {
  return fetch(ROUTES.status, { cache: 'no-store', headers: { Authorization: bearer(session) } })
    .then((r) => { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
    .then((s) => { const status = statusOf(s); if (!status) throw new Error('bad status'); return status; });
}

// Asks the program to end the running transfer; resolves to the reply's
// status (0 when there was none). The import's own reply says how it ended.
export function cancelImport(session) {
  return fetch(ROUTES.cancel, { method: 'POST', cache: 'no-store', headers: { Authorization: bearer(session) } })
    .then((r) => r.status, () => 0);
}

// A receipt in the page's terms, { setId, directory, same: the robot held this
// set already, models: [{ file, sha256 }], whole: the receipt as received }, read by the members the program
// checks; null for anything else.
const R = facts.receipt || {};
export function receiptOf(r) {
  if (!r || typeof r !== 'object') return null;
  const models = r[R.models];
  if (typeof r[R.setId] !== 'string' || !HEX64.test(r[R.setId]) || typeof r[R.directory] !== 'string' ||
      !Array.isArray(models) || !models.every((m) => m && typeof m[R.file] === 'string' && typeof m[R.digest] === 'string'))
    return null;
  return { setId: r[R.setId], directory: r[R.directory], same: r[R.previous] === R.previousSame,
           models: models.map((m) => ({ file: m[R.file], sha256: m[R.digest] })), whole: r };
}

// The import's reply in the page's terms, { ok, error, receipt, target }, read
// by the members the program writes; null for anything but an object.
const Y = facts.reply;
export function replyOf(body) {
  if (!body || typeof body !== 'object') return null;
  return { ok: body[Y.ok], error: body[Y.error], receipt: body[Y.receipt], target: body[Y.target] };
}
