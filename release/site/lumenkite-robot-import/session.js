// This run's session: the robot's address and the token every request of the
// import carries.

// Resolves to { target, token } or rejects.
export function readSession() {
  return fetch('/api/import-session', { cache: 'no-store' })
    .then((r) => { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
    .then((s) => {
      if (!s || typeof s.target !== 'string' || typeof s.token !== 'string' || !/^[0-9a-f]{48}$/.test(s.token))
        throw new Error('bad session');
      return s;
    });
}

export function bearer(session) { return 'Bearer ' + session.token; }
