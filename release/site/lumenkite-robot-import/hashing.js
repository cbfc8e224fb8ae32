// Reading and digesting the chosen files: reads overlap digests and checks,
// results are taken in list order.
import { T } from './texts.js';
import { HEX64 } from './status.js';

// While one file is digested (in a worker) and the one before it is checked
// (in another), the next is read on this thread. A file's bytes are held
// from its read until its verdict: at most this many files at once.
const IN_FLIGHT = 3;

function readFile(e, progressed) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (ev) => {
      if (ev.lengthComputable && ev.total > 0) { e.progress = ev.loaded / ev.total * 0.9; progressed(); }
    };
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(e.file);
  });
}

function hex(buffer) {
  const bytes = new Uint8Array(buffer);
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
  return out;
}

function ignore() {}

// Resolves in a task of its own: Chromium digests on the calling thread, so
// a digest made here gets a task to itself and two never make one long task.
const wakeups = [];
const waker = new MessageChannel();
waker.port1.onmessage = () => wakeups.shift()();
function nextTask() {
  return new Promise((resolve) => {
    wakeups.push(resolve);
    waker.port2.postMessage(null);
  });
}

// digestOf(bytes) resolves to { digest, bytes }: the SHA-256 in hex and the
// same buffer. The digests run in a worker, in the order asked, so this
// thread keeps reading the next files; without the worker they run here.
const digestOf = (function () {
  let worker = null;
  let ready = false;
  let queued = [];  // asked before the worker runs; handed over once it does
  let waiting = Object.create(null);
  let nextDigest = 1;
  function here(bytes) {
    return nextTask()
      .then(() => crypto.subtle.digest('SHA-256', bytes))
      .then((d) => ({ digest: hex(d), bytes }));
  }
  function give(job) {
    const id = nextDigest++;
    waiting[id] = job;
    worker.postMessage({ id, bytes: job.bytes }, [job.bytes]);
  }
  function fail() {
    if (worker) worker.terminate();
    worker = null;
    queued.forEach((job) => { here(job.bytes).then(job.resolve, job.reject); });
    queued = [];
    // Buffers already handed over went with the worker.
    Object.keys(waiting).forEach((id) => waiting[id].reject(new Error('digest lost')));
    waiting = Object.create(null);
  }
  try {
    worker = new Worker('lumenkite-sha256-worker.js');
    worker.onerror = (ev) => { ev.preventDefault(); fail(); };
    worker.onmessage = (ev) => {
      const m = ev.data;
      if (m.ready) {
        ready = true;
        queued.forEach(give);
        queued = [];
        return;
      }
      const job = waiting[m.id];
      delete waiting[m.id];
      if (!job) return;
      if (typeof m.digest === 'string' && HEX64.test(m.digest)) job.resolve({ digest: m.digest, bytes: m.bytes });
      else job.reject(new Error('digest failed'));
    };
  } catch (err) {
    worker = null;
  }
  return function (bytes) {
    if (!worker) return here(bytes);
    return new Promise((resolve, reject) => {
      const job = { bytes, resolve, reject };
      if (ready) give(job);
      else queued.push(job);
    });
  };
})();

// The hasher of one page. entries() gives the list as it is now; checkReady
// resolves to the program's check or null; progressed() asks for a redraw
// soon, settled() for the entries to be judged again and drawn.
export function makeHasher({ entries, checkReady, progressed, settled }) {
  const state = { hashing: false, batch: { done: 0, doneBytes: 0 } };  // batch: files hashed since the hashing last went idle

  // Starts one file: its read at once, its digest asked for after the
  // previous file's (the digests keep the list's order, each queued while the
  // one before runs), its result shown after the previous file's.
  function hashOne(e, askedBefore, shownBefore) {
    e.busy = true;
    e.phase = 'read';
    e.progress = 0;
    const bytes = readFile(e, progressed);
    const asked = (async function () {
      let data;
      try { data = await bytes; } finally { await askedBefore; }
      if (e.removed) return null;
      e.phase = 'digest';
      e.progress = 0.9;
      progressed();
      return { digested: digestOf(data) };
    })();
    const result = (async function () {
      const a = await asked;
      if (!a) return null;
      const d = await a.digested;
      const check = await checkReady;
      if (!check || e.removed) return { digest: d.digest, importName: null, verdict: null, about: null };
      e.phase = 'check';
      e.progress = 0.95;
      progressed();
      // The same bytes move on to the check's worker; the upload reads the file again.
      const v = await check.check(e.file.name, d.bytes, d.digest);
      return { digest: d.digest, importName: v.importName, verdict: v.verdict, about: v.about };
    })();
    const shown = (async function () {
      let r = null;
      let failed = false;
      try { r = await result; } catch (err) { failed = true; }
      await shownBefore;
      e.busy = false;
      e.phase = 'done';
      e.progress = 1;
      if (!e.removed) {
        if (failed) {
          e.readError = T.unreadable;
        } else {
          e.digest = r.digest;
          e.checkedName = r.importName;
          e.vouched = r.verdict === '';
          e.checkReason = r.verdict || null;  // '' accepted; null not checked
          e.checkAbout = r.about || null;
        }
        state.batch.done++;
        state.batch.doneBytes += e.file.size;
      }
      settled();
    })();
    return { asked: asked.then(ignore, ignore), shown };
  }

  state.hashAll = async function () {
    if (state.hashing) return;
    state.hashing = true;
    state.batch = { done: 0, doneBytes: 0 };
    settled();
    const inFlight = [];
    let asked = Promise.resolve();
    let shown = Promise.resolve();
    try {
      for (;;) {
        const e = inFlight.length < IN_FLIGHT ? entries().find((x) => x.state === 'pending' && !x.busy) : null;
        if (e) {
          const job = hashOne(e, asked, shown);
          asked = job.asked;
          shown = job.shown;
          inFlight.push(job);
          settled();
        } else if (inFlight.length > 0) {
          // Results are shown in order, so the oldest file frees its place first.
          await inFlight.shift().shown;
        } else {
          break;
        }
      }
    } finally {
      state.hashing = false;
      settled();
    }
  };
  return state;
}
