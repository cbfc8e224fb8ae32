// Runs the program's model check (lumenkite-model-check.js and .wasm, built
// from the program's own sources) off the page's main thread. Messages:
//   to the page: {ready, sizeMessage} once loaded, {unavailable} if it cannot load,
//                {id, verdict} per file: '' when accepted, else the program's message,
//                null when the check itself failed;
//   from the page: {id, name, bytes} with the file's import name and its bytes.
'use strict';

var check = null;

function unavailable() {
  postMessage({ unavailable: true });
  close();
}

function judge(module, name, bytes) {
  var nameBytes = new TextEncoder().encode(name);
  var namePtr = module._malloc(nameBytes.length + 1);
  var dataPtr = module._malloc(bytes.length + 1);
  try {
    if (!namePtr || !dataPtr) return null;
    // Read the heap after both allocations: growing the memory replaces it.
    module.HEAPU8.set(nameBytes, namePtr);
    module.HEAPU8.set(bytes, dataPtr);
    return module.UTF8ToString(module._lk_check_model(namePtr, nameBytes.length, dataPtr, bytes.length));
  } finally {
    if (namePtr) module._free(namePtr);
    if (dataPtr) module._free(dataPtr);
  }
}

onmessage = function (ev) {
  var m = ev.data;
  var verdict = null;
  try {
    if (check) verdict = check(m.name, new Uint8Array(m.bytes));
  } catch (err) {
    verdict = null;
  }
  postMessage({ id: m.id, verdict: verdict });
};

try {
  importScripts('lumenkite-model-check.js');
  self.lkModelCheck({ onAbort: function () {} }).then(function (module) {
    check = function (name, bytes) { return judge(module, name, bytes); };
    // An empty file is refused by the size rule, whose message is also the
    // one for a file over the limit, which the page need not read at all.
    postMessage({ ready: true, sizeMessage: check('', new Uint8Array(0)) });
  }, unavailable);
} catch (err) {
  unavailable();
}
