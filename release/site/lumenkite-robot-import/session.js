// This run's session: the robot's address and the token every request of the
// import carries.
import { facts } from './texts.js';

export const ROUTES = facts.routes;
const S = facts.session;
const TOKEN = new RegExp('^[0-9a-f]{' + S.tokenDigits + '}$');

// Resolves to { target, token } or rejects.
export function readSession() {
  if (!ROUTES.session) return Promise.reject(new Error('no session route'));
  return fetch(ROUTES.session, { cache: 'no-store' })
    .then((r) => { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
    .then((s) => {
      if (!s || typeof s[S.target] !== 'string' || typeof s[S.token] !== 'string' || !TOKEN.test(s[S.token]))
        throw new Error('bad session');
      return { target: s[S.target], token: s[S.token] };
    });
}

export function bearer(session) { return S.scheme + session.token; }
