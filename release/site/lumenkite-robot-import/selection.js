// The files chosen, as plain entries (no page nodes): what each is, whether
// it may be sent, and why not.
import { T, limits, released, ownPlace, SIZE_PLACE, facts } from './texts.js';
import { importNameFor } from './check.js';

let nextId = 1;

export function newEntry(file) {
  return { id: nextId++, file, digest: null, readError: null, checkReason: null, checkAbout: null,
           checkedName: null, vouched: false, progress: 0, phase: 'wait', busy: false, removed: false,
           serverReason: null, serverAbout: null, serverAnchor: null, imported: false, state: 'pending',
           reason: null, why: null, importName: null, isReleased: false, nameClash: false };
}

// True when the name ends in the program's model suffix, in any ASCII case
// (as the program compares it: other letters stay as they are).
const SUFFIX = facts.upload.suffix;
export function hasModelSuffix(name) {
  const end = name.slice(name.length - SUFFIX.length).replace(/[A-Z]/g, (c) => c.toLowerCase());
  return name.length >= SUFFIX.length && end === SUFFIX;
}

export function releasedDigest(name) {
  return released && Object.prototype.hasOwnProperty.call(released, name) ? released[name] : null;
}

// A refusal of the page's own, in Chinese: it is its own headline.
function ownRefusal(e, key) {
  e.reason = T[key];
  e.why = { headline: T[key], fix: T.fixes[key], program: null, detail: null, anchor: ownPlace(key) };
}

// A refusal in the program's words, with its Chinese headline and fix when the
// check gave them; its place in the guide is the reason's unless given.
function programRefusal(e, reason, about, detail, anchor) {
  e.reason = reason;
  e.why = { headline: about && about.headline ? about.headline : T.checkRefused,
            fix: about && about.fix ? about.fix : null, program: reason,
            detail: about && about.detail ? about.detail : detail, anchor: anchor || null };
}

// Derives every entry's standing from scratch, in list order: the first of
// two files with one import name keeps it, and the limit counts only files
// that may still be sent. `checker` is the program's check once loaded;
// `sizeText` words a file's size.
export function evaluate(entries, checker, sizeText) {
  let counted = 0;
  const names = Object.create(null);
  entries.forEach((e) => {
    const f = e.file;
    e.reason = null;
    e.why = null;
    e.importName = null;
    e.isReleased = false;
    e.nameClash = false;
    if (e.digest !== null) {
      const known = releasedDigest(f.name);
      e.importName = e.checkedName || importNameFor(released, f.name, e.digest);
      e.isReleased = e.importName === f.name;
      e.nameClash = known !== null && !e.isReleased;
    }
    // The page knows which of the two size faults it is and says so; with the
    // program's check loaded, the program's one message for both follows.
    if (!hasModelSuffix(f.name)) ownRefusal(e, 'notOnnx');
    else if (f.size === 0 || f.size > limits.maxModelBytes) {
      const key = f.size === 0 ? 'empty' : 'tooBig';
      if (checker) programRefusal(e, checker.sizeMessage, { headline: T[key], fix: T.fixes[key] }, sizeText(f.size), SIZE_PLACE);
      else ownRefusal(e, key);
    }
    else if (e.readError) ownRefusal(e, 'unreadable');
    else if (e.checkReason) programRefusal(e, e.checkReason, e.checkAbout, null);
    else if (counted >= limits.maxModels) ownRefusal(e, 'tooMany');
    if (e.reason) { e.state = 'refused'; return; }
    if (e.digest === null) { e.state = 'pending'; counted++; return; }
    if (names[e.importName]) { e.state = 'refused'; ownRefusal(e, 'duplicate'); return; }
    names[e.importName] = true;
    counted++;
    e.state = 'ok';
  });
}

export function validEntries(entries) {
  return entries.filter((e) => e.state === 'ok');
}

// The entry a 400 reply to these sent entries is about, or null. The only one
// sent, else the one file the page could not vouch for: a released model under
// its own name passes on its digest alone, and a file the program's own check
// accepted here, with the same name and bytes, passes there too.
export function refusedBy(sent) {
  if (sent.length === 1) return sent[0];
  const open = sent.filter((e) => !e.vouched && !e.isReleased);
  return open.length === 1 ? open[0] : null;
}
