// The program's status route (the import under way and the last one of this
// run), its cancel route, and the shapes of what they answer.
import { bearer } from './session.js';

export const PHASES = ['idle', 'checking', 'sending', 'verifying'];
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

export function isReceipt(r) {
  return r && typeof r === 'object' && typeof r.set_id === 'string' && HEX64.test(r.set_id) &&
    typeof r.directory === 'string' && Array.isArray(r.models) &&
    r.models.every((m) => m && typeof m.file === 'string' && typeof m.sha256 === 'string');
}
