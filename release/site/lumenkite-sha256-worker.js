// Computes SHA-256 digests for the import page off its main thread: Chromium
// digests on the calling thread, and the page reads the next files meanwhile.
// Messages:
//   to the page: {ready} once running; {id, digest, bytes} per buffer: the
//                digest in lowercase hex (null if it failed) and the same
//                buffer handed back;
//   from the page: {id, bytes}.
'use strict';

function hex(buffer) {
  var bytes = new Uint8Array(buffer);
  var out = '';
  for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
  return out;
}

onmessage = function (ev) {
  var m = ev.data;
  crypto.subtle.digest('SHA-256', m.bytes).then(function (d) { return hex(d); }, function () { return null; })
    .then(function (digest) { postMessage({ id: m.id, digest: digest, bytes: m.bytes }, [m.bytes]); });
};

postMessage({ ready: true });
