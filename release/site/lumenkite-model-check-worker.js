// Runs the program's model check (lumenkite-model-check.js and .wasm, built
// from the program's own sources) off the page's main thread. Messages:
//   to the page: {ready, sizeMessage, sizeHint} once loaded; {unavailable} if it cannot load;
//                {id, importName, verdict, about} per file: the program's name
//                for it, under which it was checked; verdict '' when accepted, else the
//                program's message, null when the check itself failed; about the
//                refusal's {detail, headline, fix} from the program, or null;
//                {id, hint} for a hint asked for: the {headline, fix} of a reason
//                known by its text alone, both '' for no model refusal;
//   from the page: {id, name, bytes, digest}: the file's own name, its bytes
//                  and their SHA-256 from the browser's Web Crypto;
//                  {id, reason}: a reason an import replied with.
'use strict';

var check = null;
var hintFor = null;
var nameOf = null;

function hint(module, reason) {
  var bytes = new TextEncoder().encode(reason);
  var ptr = module._malloc(bytes.length + 1);
  if (!ptr) return null;
  try {
    module.HEAPU8.set(bytes, ptr);
    var h = JSON.parse(module.UTF8ToString(module._lk_model_check_hint(ptr, bytes.length)));
    return h && typeof h.headline === 'string' && typeof h.fix === 'string' ? h : null;
  } finally {
    module._free(ptr);
  }
}

function unavailable() {
  postMessage({ unavailable: true });
  close();
}

// Calls an entry that takes C strings (from malloc) and returns one.
function withStrings(module, arrays, call) {
  var ptrs = arrays.map(function (a) { return module._malloc(a.length + 1); });
  try {
    if (ptrs.indexOf(0) >= 0) return null;
    // Read the heap after every allocation: growing the memory replaces it.
    arrays.forEach(function (a, k) { module.HEAPU8.set(a, ptrs[k]); });
    var args = [];
    arrays.forEach(function (a, k) { args.push(ptrs[k], a.length); });
    return module.UTF8ToString(call.apply(null, args));
  } finally {
    ptrs.forEach(function (p) { if (p) module._free(p); });
  }
}

function importName(module, name, digest) {
  var text = new TextEncoder();
  return withStrings(module, [text.encode(name), text.encode(digest)], module._lk_import_file_name);
}

function judge(module, name, bytes, digest) {
  var text = new TextEncoder();
  var nameBytes = text.encode(name);
  var digestBytes = text.encode(digest);
  var sizes = [nameBytes.length, bytes.length, digestBytes.length];
  var ptrs = sizes.map(function (n) { return module._malloc(n + 1); });
  try {
    if (ptrs.indexOf(0) >= 0) return null;
    // Read the heap after every allocation: growing the memory replaces it.
    module.HEAPU8.set(nameBytes, ptrs[0]);
    module.HEAPU8.set(bytes, ptrs[1]);
    module.HEAPU8.set(digestBytes, ptrs[2]);
    var answer = module._lk_check_model(ptrs[0], sizes[0], ptrs[1], sizes[1], ptrs[2], sizes[2]);
    if (!answer) return null;  // the check could not run: no verdict on the file
    var reason = module.UTF8ToString(answer);
    var about = null;
    try {
      var v = JSON.parse(module.UTF8ToString(module._lk_model_check_verdict()));
      if (v && typeof v.headline === 'string' && typeof v.fix === 'string' && typeof v.detail === 'string')
        about = { detail: v.detail, headline: v.headline, fix: v.fix };
    } catch (err) {
      about = null;
    }
    return { reason: reason, about: about };
  } finally {
    ptrs.forEach(function (p) { if (p) module._free(p); });
  }
}

onmessage = function (ev) {
  var m = ev.data;
  if (typeof m.reason === 'string') {
    var h = null;
    try { if (hintFor) h = hintFor(m.reason); } catch (err) { h = null; }
    postMessage({ id: m.id, hint: h });
    return;
  }
  var verdict = null;
  var name = null;
  try {
    if (check) {
      name = nameOf(m.name, m.digest);
      verdict = name === null ? null : check(name, new Uint8Array(m.bytes), m.digest);
    }
  } catch (err) {
    verdict = null;
  }
  postMessage({ id: m.id, importName: name, verdict: verdict ? verdict.reason : null,
                about: verdict ? verdict.about : null });
};

try {
  importScripts('lumenkite-model-check.js');
  self.lkModelCheck({ onAbort: function () {} }).then(function (module) {
    check = function (name, bytes, digest) { return judge(module, name, bytes, digest); };
    hintFor = function (reason) { return hint(module, reason); };
    nameOf = function (name, digest) { return importName(module, name, digest); };
    // An empty file is refused by the size rule, whose message is also the
    // one for a file over the limit, which the page need not read at all.
    var size = check('', new Uint8Array(0), '');
    if (!size) return unavailable();  // not even that could be checked
    postMessage({ ready: true, sizeMessage: size.reason,
                  sizeHint: size.about ? { headline: size.about.headline, fix: size.about.fix } : null });
  }, unavailable);
} catch (err) {
  unavailable();
}
