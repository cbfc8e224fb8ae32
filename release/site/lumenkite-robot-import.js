// The import page: the state of this page and the wiring between the
// program's session and status, the chosen files and the views.
import { T, FAILURES, figures, released, SIZE_PLACE, facts } from './lumenkite-robot-import/texts.js';
import { readSession, bearer, ROUTES } from './lumenkite-robot-import/session.js';
import { newEntry, evaluate, validEntries, refusedBy } from './lumenkite-robot-import/selection.js';
import { loadCheck } from './lumenkite-robot-import/check.js';
import { makeHasher } from './lumenkite-robot-import/hashing.js';
import { readStatus, cancelImport, lastKey, receiptOf, replyOf, PHASE } from './lumenkite-robot-import/status.js';
import * as view from './lumenkite-robot-import/views.js';

const { el } = view;
const $ = (id) => document.getElementById(id);
const input = $('file-input');
const drop = $('drop');
const chooseButton = $('choose');
const importButton = $('import');
const clearButton = $('clear');
const statusText = $('status');
const checkNote = $('check-note');
const hashBar = $('hash-bar');
const outcome = $('outcome');
const previous = $('previous');
const list = $('files');

let session = null;
let sessionFailed = false;
let entries = [];
let sending = false;
let checker = null;
let checkMissing = false;

const POLL_MS = 500;
let own = null;          // this page's import while it runs
let watching = null;     // an import this page found running when it was opened
let knownLast;           // the last outcome seen, as text; undefined until read
let pollTimer = 0;
const SELECTION_KEY = 'lk-import-selection';

document.querySelectorAll('[data-limit]').forEach((node) => { node.textContent = String(figures[node.dataset.limit]); });

const judge = () => evaluate(entries, checker, view.formatSize);

const checkReady = loadCheck().then((c) => {
  checker = c;
  checkMissing = !c;
  document.body.dataset.check = c ? 'ready' : 'missing';  // for the tests
  judge();
  render();
  return c;
});

let renderQueued = false;
function scheduleRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => { renderQueued = false; render(); });
}

const hasher = makeHasher({
  entries: () => entries,
  checkReady,
  progressed: scheduleRender,
  settled: () => { judge(); render(); },
});

// ---- session -----------------------------------------------------------------

function loadSession() {
  const box = $('session');
  const text = $('session-text');
  readSession().then((s) => {
    session = s;
    view.breakable(text, s.target);
    text.classList.add('mono');
    render();
    loadStatus();
  }, () => {
    box.classList.add('error');
    box.querySelector('.target-label').textContent = '会话不可用';
    text.className = '';
    text.textContent = T.session + ' ';
    const reload = el('button', '', '刷新本页');
    reload.type = 'button';
    reload.addEventListener('click', () => location.reload());
    box.appendChild(reload);
    sessionFailed = true;
    render();
  });
}

// ---- the selection -------------------------------------------------------------

const itemActions = { remove: removeEntry };

function addFiles(fileList) {
  if (sending) return;
  for (let i = 0; i < fileList.length; i++) {
    const e = newEntry(fileList[i]);
    // A file of the same name replaces one that will not be sent, in its place.
    const replaced = entries.findIndex((x) => x.state === 'refused' && x.file.name === e.file.name);
    if (replaced >= 0) {
      const old = entries[replaced];
      old.removed = true;
      entries[replaced] = e;
      view.itemNode(old).replaceWith(view.buildItem(e, itemActions));
      view.dropItem(old);
    } else {
      entries.push(e);
      list.appendChild(view.buildItem(e, itemActions));
    }
  }
  clearOutcome();
  judge();
  render();
  hasher.hashAll();
}

function removeEntry(e) {
  if (sending) return;
  const index = entries.indexOf(e);
  if (index < 0) return;
  // Keep the keyboard in the list: the next file shown, else the one before, else "choose".
  const node = view.itemNode(e);
  const beside = node.nextElementSibling || node.previousElementSibling;
  const neighbour = entries.find((x) => x !== e && view.itemNode(x) === beside);
  entries.splice(index, 1);
  e.removed = true;
  node.remove();
  view.dropItem(e);
  clearOutcome();
  judge();
  render();
  hasher.hashAll();
  (neighbour ? view.removeButton(neighbour) : chooseButton).focus();
}

function clearAll() {
  if (sending) return;
  entries.forEach((e) => { e.removed = true; view.dropItem(e); });
  entries = [];
  list.textContent = '';
  clearOutcome();
  render();
  chooseButton.focus();
}

// ---- drawing -------------------------------------------------------------------

function render() {
  const first = Object.create(null);
  const page = { sending, released };
  entries.forEach((e) => { if (view.drawItem(e, page)) first[e.id] = true; });
  view.arrange(list, entries, first);
  const valid = validEntries(entries).length;
  const pending = entries.filter((e) => e.state === 'pending');
  const refused = entries.length - valid - pending.length;
  const hashing = hasher.hashing;

  $('list-title').textContent = '已选择的文件（' + entries.length + '）';
  importButton.textContent = '导入 ' + valid + ' 个模型';
  importButton.disabled = valid === 0 || hashing || sending || watching !== null || !session || !released;
  clearButton.disabled = entries.length === 0 || sending;
  chooseButton.disabled = sending;
  drop.classList.toggle('disabled', sending);
  checkNote.hidden = !checkMissing;
  checkNote.textContent = checkMissing ? T.noCheck : '';

  if (!released) {
    statusText.textContent = T.noCatalog;
    hashBar.classList.add('idle');
  } else if (hashing && pending.length > 0) {
    const batch = hasher.batch;
    const total = batch.done + pending.length;
    const index = Math.min(batch.done + 1, total);
    statusText.textContent = '正在计算 SHA-256（' + index + '/' + total + '）';
    let totalBytes = batch.doneBytes;
    pending.forEach((e) => { totalBytes += e.file.size; });
    let doneBytes = batch.doneBytes;
    pending.forEach((e) => { if (e.busy) doneBytes += e.file.size * e.progress; });
    hashBar.value = totalBytes > 0 ? doneBytes / totalBytes : 0;
    hashBar.classList.remove('idle');
  } else {
    hashBar.classList.add('idle');
    if (entries.length === 0) statusText.textContent = '尚未选择文件。';
    else statusText.textContent = '已选择 ' + entries.length + ' 个文件：' + valid + ' 个可以导入' +
      (refused > 0 ? '，' + refused + ' 个不会发送。' : '。') +
      (sessionFailed ? '会话不可用，现在无法导入。' : '');
  }
}

// ---- outcomes ------------------------------------------------------------------

function clearOutcome() {
  entries.forEach((e) => { e.serverReason = null; e.serverAbout = null; e.serverAnchor = null; });
  previous.textContent = '';
  // An import this page follows keeps its place until it ends.
  if (watching) return;
  outcome.textContent = '';
  outcome.className = 'outcome';
  outcome.removeAttribute('role');
}

function markOutcome(ok, role) {
  outcome.className = 'outcome ' + (ok ? 'ok' : 'fail');
  outcome.setAttribute('role', role);
}

function failureInto(box, status, serverText, failure, level) {
  if (box === outcome) markOutcome(false, 'alert');
  return view.drawFailure(box, status, serverText, failure, level);
}

function receiptInto(box, body, sent, level, names) {
  const r = view.drawReceipt(box, body, sent, level, session.target, names || null);
  if (box === outcome) markOutcome(r.ok, r.whole ? 'status' : 'alert');
  return r;
}

// A finished transfer from the status route, drawn into box. Its receipt
// was checked by the program before it was recorded as a success.
function showLast(box, last, level) {
  if (last.ok) {
    const digests = Object.create(null);
    const receipt = receiptOf(last.receipt);
    if (receipt) receipt.models.forEach((m) => { digests[m.file] = m.sha256; });
    return receiptInto(box, { receipt: last.receipt, target: last.target }, digests, level,
                       receipt ? recalledNames(receipt) : null).heading;
  }
  return failureInto(box, 502, typeof last.error === 'string' ? last.error : null,
                     FAILURES.indexOf(last.failure) >= 0 ? last.failure : null, level);
}

function finishedAt(last) {
  const t = Date.parse(last.finished);
  return isNaN(t) ? '' : new Date(t).toLocaleTimeString('zh-CN', { hour12: false });
}

// The previous import of this run, folded, at the end of the page.
function showPrevious(last) {
  previous.className = 'outcome previous ' + (last.ok ? 'was-ok' : 'was-fail');
  const details = el('details');
  const receipt = last.ok ? receiptOf(last.receipt) : null;
  const count = receipt ? receipt.models.length : 0;
  const at = finishedAt(last);
  details.appendChild(el('summary', '', '本次运行的上一次导入' + (at ? '（' + at + '）' : '') + '：' +
    (last.ok ? '已完成，' + count + ' 个模型已放到机器人上' : '没有完成')));
  const inner = el('div');
  details.appendChild(inner);
  previous.appendChild(details);
  showLast(inner, last, 'h3');
}

// The refusal goes beside the file it is about (selection.refusedBy).
function attributeRefusal(sent, serverText) {
  const e = refusedBy(sent.filter((x) => !x.removed));
  if (!e) return;
  e.serverReason = serverText;
  e.serverAnchor = checker && serverText === checker.sizeMessage ? SIZE_PLACE : null;
  if (checker) checker.hint(serverText).then((h) => {
    if (h && h.headline && e.serverReason === serverText) { e.serverAbout = h; render(); }
  });
}

function showFailure(status, serverText, failure, sent) {
  const heading = failureInto(outcome, status, serverText, failure, 'h2');
  if (status === 400 && serverText && sent) attributeRefusal(sent, serverText);
  view.focusHeading(heading);
}

// chosen: the entries sent from this page, marked as imported when the receipt matches them.
function showReceipt(body, sent, chosen) {
  const names = Object.create(null);
  chosen.forEach((e) => { names[e.importName] = e.file.name; });
  const r = receiptInto(outcome, body, sent, 'h2', names);
  if (r.ok) chosen.forEach((e) => { if (!e.removed) e.imported = true; });
  view.focusHeading(r.heading);
}

// ---- the program's status: progress, and the last transfer of this run ---------

function schedulePoll() {
  clearTimeout(pollTimer);
  if (own || watching) pollTimer = setTimeout(poll, POLL_MS);
}

function poll() {
  readStatus(session).then(onStatus, () => {
    // The import's own reply decides this page's import; a followed one
    // is given up when the program stops answering.
    if (watching && ++watching.misses >= 6) endWatch(null);
    schedulePoll();
  });
}

function onStatus(s) {
  if (own) {
    if (s.phase !== PHASE.idle) {
      if (own.baseline === undefined) own.baseline = lastKey(s.last);
      if (own.uploadDone) view.drawProgress(own.view, s, false);
    }
  } else if (watching) {
    watching.misses = 0;
    if (s.phase !== PHASE.idle) view.drawProgress(watching.view, s, true);
    else endWatch(s.last);
  }
  if (s.phase === PHASE.idle) knownLast = lastKey(s.last);
  schedulePoll();
}

// First look after the session is known: an import already running is
// followed; otherwise the last outcome of this run is shown, folded.
function loadStatus() {
  readStatus(session).then((s) => {
    if (own) return;
    if (s.phase !== PHASE.idle) {
      startWatch(s);
    } else {
      knownLast = lastKey(s.last);
      if (s.last && entries.length === 0 && !outcome.hasChildNodes()) showPrevious(s.last);
    }
  }, () => {});
}

// The cancel button of a progress view: the import's own reply (or, for one
// followed, the status route) then tells how it ended.
function cancelFrom(getView) {
  return () => {
    const v = getView();
    if (!v || v.cancelState || !session) return;
    view.setCancel(v, 'asked');
    cancelImport(session).then((status) => {
      // Nothing to cancel any more (or no way to): the button goes.
      if (status !== 200) view.setCancel(v, 'refused');
    });
  };
}

// This tab's last selection, kept across a reload so the names can be shown again.
function rememberSelection(chosen) {
  try {
    sessionStorage.setItem(SELECTION_KEY, JSON.stringify({
      token: session.token, at: Date.now(),
      files: chosen.map((e) => ({ name: e.file.name, importName: e.importName })) }));
  } catch (err) { /* storage may be off; the names are only a help */ }
}

// The selection this tab sent for an import that began about elapsed ms ago, or null.
function recalledSelection(elapsed) {
  try {
    const r = JSON.parse(sessionStorage.getItem(SELECTION_KEY));
    if (!r || r.token !== session.token || !Array.isArray(r.files)) return null;
    return Math.abs(Date.now() - elapsed - r.at) < 10000 ? r.files : null;
  } catch (err) {
    return null;
  }
}

// The user's own file names for a receipt, when this tab's last selection
// was that very import (the same import names); else null.
function recalledNames(receipt) {
  try {
    const r = JSON.parse(sessionStorage.getItem(SELECTION_KEY));
    if (!r || r.token !== session.token || !Array.isArray(r.files)) return null;
    const files = receipt.models.map((m) => m.file).sort();
    const chosen = r.files.map((f) => f.importName).sort();
    if (files.join('/') !== chosen.join('/')) return null;
    const names = Object.create(null);
    r.files.forEach((f) => { names[f.importName] = f.name; });
    return names;
  } catch (err) {
    return null;
  }
}

function startWatch(s) {
  clearOutcome();
  const files = recalledSelection(s.elapsed_ms);
  const v = view.buildProgress('导入助手正在进行一项导入', false, T.watched, cancelFrom(() => watching && watching.view));
  if (files) v.box.insertBefore(el('p', 'note wrap', view.selectionLine(files)), v.transferText);
  watching = { view: v, baseline: lastKey(s.last), misses: 0, files };
  outcome.className = 'outcome';
  outcome.setAttribute('role', 'status');
  outcome.appendChild(v.box);
  view.drawProgress(v, s, true);
  render();
  schedulePoll();
}

function endWatch(last) {
  const w = watching;
  watching = null;
  clearOutcome();
  if (last === null && w.misses > 0) {
    view.focusIfIdle(failureInto(outcome, 0, null, null, 'h2'));
  } else if (last && lastKey(last) !== w.baseline) {
    knownLast = lastKey(last);
    const shown = showLast(outcome, last, 'h2');
    if (!last.ok && w.files) outcome.insertBefore(el('p', 'note wrap', view.selectionLine(w.files)), outcome.querySelector('.next'));
    view.focusIfIdle(shown);
  } else {
    outcome.className = 'outcome';
    const heading = el('h2', '', '导入已结束');
    outcome.appendChild(heading);
    outcome.appendChild(el('p', '', T.noTransfer));
    view.focusIfIdle(heading);
  }
  render();
}

// ---- sending -------------------------------------------------------------------

function startImport() {
  const chosen = validEntries(entries);
  if (chosen.length === 0 || hasher.hashing || sending || watching || !session) return;
  const sent = Object.create(null);
  const fd = new FormData();
  chosen.forEach((e) => {
    sent[e.importName] = e.digest;
    fd.append(facts.upload.field, e.file, e.importName);
  });

  clearOutcome();
  sending = true;
  rememberSelection(chosen);
  const v = view.buildProgress('正在导入 ' + chosen.length + ' 个模型', true, null, cancelFrom(() => own && own.view));
  own = { view: v, uploadDone: false, baseline: knownLast };
  outcome.appendChild(v.box);
  render();

  const xhr = new XMLHttpRequest();
  xhr.open('POST', ROUTES.import);
  xhr.setRequestHeader('Authorization', bearer(session));
  xhr.upload.onprogress = (ev) => {
    if (!ev.lengthComputable || ev.total === 0) return;
    v.uploadBar.value = ev.loaded / ev.total;
    v.uploadText.textContent = T.uploading + '（' + Math.floor(ev.loaded / ev.total * 100) + '%）';
  };
  xhr.upload.onload = () => {
    own.uploadDone = true;
    v.uploadBar.value = 1;
    v.uploadText.textContent = '上传完成。';
    // Until the program answers with figures, the bar has no value.
    view.showLater(v);
    v.bar.removeAttribute('value');
    poll();
  };
  let finished = false;
  function finish(fn) {
    if (finished) return;
    finished = true;
    own = null;
    clearTimeout(pollTimer);
    sending = false;
    outcome.textContent = '';
    fn();
    render();
  }
  xhr.onload = () => {
    let body = null;
    try { body = replyOf(JSON.parse(xhr.responseText)); } catch (err) { body = null; }
    const text = body && typeof body.error === 'string' ? body.error : null;
    if (xhr.status === 502) {
      // The reply names no failure class; the status route has it.
      const baseline = own.baseline;
      readStatus(session).then((s) => {
        if (s.phase === PHASE.idle) knownLast = lastKey(s.last);
        const l = s.last;
        return l && !l.ok && l.error === text && lastKey(l) !== baseline && FAILURES.indexOf(l.failure) >= 0 ? l.failure : null;
      }, () => null).then((failure) => {
        finish(() => showFailure(502, text, failure));
      });
      return;
    }
    finish(() => {
      if (xhr.status === 200 && body && body.ok === true) showReceipt(body, sent, chosen);
      else if (xhr.status === 0) showFailure(0, null);
      else showFailure(xhr.status, text, null, chosen);
    });
  };
  xhr.onerror = xhr.onabort = xhr.ontimeout = () => {
    finish(() => showFailure(0, null));
  };
  xhr.send(fd);
}

// ---- wiring --------------------------------------------------------------------

chooseButton.addEventListener('click', () => input.click());
input.addEventListener('change', () => {
  addFiles(input.files);
  input.value = '';  // choosing the same file again is a change too
});
importButton.addEventListener('click', startImport);
// Leaving while the files are still being uploaded would end the import;
// later the program carries on alone and a reopened page shows it.
window.addEventListener('beforeunload', (ev) => {
  if (!own || own.uploadDone) return;
  ev.preventDefault();
  ev.returnValue = T.leaving;
  return T.leaving;
});
clearButton.addEventListener('click', clearAll);

// Files dropped anywhere on the page are taken; the browser must never
// open a dropped file in place of this page.
let dragDepth = 0;
function hasFiles(ev) {
  return ev.dataTransfer && Array.prototype.indexOf.call(ev.dataTransfer.types, 'Files') >= 0;
}
window.addEventListener('dragenter', (ev) => {
  if (!hasFiles(ev)) return;
  ev.preventDefault();
  dragDepth++;
  drop.classList.toggle('dragover', !sending);
});
window.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) drop.classList.remove('dragover');
});
window.addEventListener('dragover', (ev) => {
  if (!hasFiles(ev)) return;
  ev.preventDefault();
  ev.dataTransfer.dropEffect = sending ? 'none' : 'copy';
});
window.addEventListener('drop', (ev) => {
  if (!hasFiles(ev)) return;
  ev.preventDefault();
  dragDepth = 0;
  drop.classList.remove('dragover');
  addFiles(ev.dataTransfer.files);
});

render();
loadSession();
