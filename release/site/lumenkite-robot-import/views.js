// Drawing: the file list, the progress of an import, its outcome. The entries
// stay plain data; each one's nodes are kept here, by its id.
import { T, aboutMessage, facts } from './texts.js';
import { naming, shortName } from './check.js';
import { receiptOf, PHASE } from './status.js';
import { ROUTES } from './session.js';

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function exactSize(bytes) { return bytes.toLocaleString('zh-CN') + ' 字节'; }

export function formatSize(bytes) {
  if (bytes < 1024) return exactSize(bytes);
  return bytes < 1024 * 1024 ? (bytes / 1024).toFixed(1) + ' KiB' : (bytes / 1048576).toFixed(1) + ' MiB';
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Text that may break only at its sensible points: after the "@" of an
// address (the host after it never breaks), after a candidate's prefix,
// between 16-character groups of a digest and before its suffix. The other
// parts stay whole where they fit (overflow-wrap: break-word in the styles).
export function breakable(node, text) {
  node.textContent = '';
  let afterAt = false;
  const prefix = naming.prefix, suffix = naming.suffix;
  // Without the build's facts there is no candidate form to break at.
  const parts = new RegExp('(' + ['@', prefix && escaped(prefix), '[0-9a-f]{64}', suffix && escaped(suffix) + '$']
    .filter(Boolean).join('|') + ')');
  text.split(parts).forEach((part) => {
    if (!part) return;
    if (afterAt) {
      node.appendChild(el('span', 'host', part));
      return;
    }
    afterAt = part === '@' && text.indexOf('@') === text.lastIndexOf('@');
    if (/^[0-9a-f]{64}$/.test(part)) {
      for (let i = 0; i < 64; i += 16) {
        if (i > 0) node.appendChild(document.createElement('wbr'));
        node.appendChild(document.createTextNode(part.slice(i, i + 16)));
      }
      node.appendChild(document.createElement('wbr'));
      return;
    }
    if (part === suffix && node.lastChild && node.lastChild.nodeName !== 'WBR') node.appendChild(document.createElement('wbr'));
    node.appendChild(document.createTextNode(part));
    if (part === '@' || part === prefix) node.appendChild(document.createElement('wbr'));
  });
  node.classList.add('breakable');
  return node;
}

export function guideLink(anchor, text) {
  const a = el('a', '', text);
  a.appendChild(el('span', 'visually-hidden', '（在新标签页中打开）'));
  a.href = ROUTES.guide + '#' + anchor;
  a.target = '_blank';
  a.rel = 'noopener';
  return a;
}

export function focusHeading(h) {
  h.tabIndex = -1;
  h.focus();
}

// Only when nothing else has the keyboard: an outcome arriving on its own
// must not take the focus from a control the user is on.
export function focusIfIdle(h) {
  const a = document.activeElement;
  if (!a || a === document.body) focusHeading(h);
}

// ---- the file list ------------------------------------------------------------

const items = new Map();  // entry id -> { node, ui }

export function itemNode(e) { const v = items.get(e.id); return v ? v.node : null; }
export function dropItem(e) { items.delete(e.id); }

// One line per file: name, kind, size, import name (copyable), state and
// "remove"; a refused file adds, below it, what is wrong, what to do and the
// program's own words. actions: { remove(e) }.
export function buildItem(e, actions) {
  const li = el('li', 'item');
  const line = el('div', 'item-line');
  const name = el('span', 'item-name', e.file.name);
  const badges = el('span', 'badges');
  const kind = el('span', 'badge');
  const refused = el('span', 'badge refused', T.refused);
  const imported = el('span', 'badge imported', '已导入');
  badges.appendChild(kind);
  badges.appendChild(refused);
  badges.appendChild(imported);
  const clash = el('span', 'clash', T.clash);
  badges.appendChild(clash);
  const size = el('span', 'item-size', formatSize(e.file.size));
  size.title = exactSize(e.file.size);

  const where = el('span', 'item-import');
  where.appendChild(el('span', 'visually-hidden', '导入名称：'));
  const importName = el('code', 'import-name');
  const copy = copyButton(' ' + e.file.name + ' 的导入名称');
  where.appendChild(importName);
  where.appendChild(copy);

  const state = el('span', 'item-state');
  const stateText = el('span');
  state.appendChild(stateText);
  const bar = el('progress', 'idle');
  bar.max = 1;
  bar.setAttribute('aria-label', e.file.name + ' 的 SHA-256 计算进度');

  const remove = el('button', 'remove', '移除');
  remove.type = 'button';
  remove.setAttribute('aria-label', '移除 ' + e.file.name);
  remove.addEventListener('click', () => actions.remove(e));
  [name, badges, size, where, state, remove].forEach((n) => line.appendChild(n));

  const why = el('div', 'why');
  const headline = el('p', 'why-head');
  const fix = el('p', 'fix');
  const program = el('p', 'why-program');
  const words = el('span', 'program-words');
  const said = el('span', 'said', T.programSays);
  const reason = el('span', 'program-reason');
  const detail = el('span', 'detail');
  const link = guideLink('messages', T.guideLink);
  link.classList.add('why-link');
  words.appendChild(said);
  words.appendChild(reason);
  words.appendChild(detail);
  program.appendChild(words);
  program.appendChild(link);
  [headline, fix, program].forEach((n) => why.appendChild(n));
  why.hidden = true;

  li.appendChild(line);
  li.appendChild(why);
  li.appendChild(bar);
  const ui = { kind, refused, imported, remove, clash, importName, copy, bar, stateText, state, why, headline, fix,
               program, words, reason, detail, link };
  copy.addEventListener('click', () => copyName(ui));
  items.set(e.id, { node: li, ui });
  return li;
}

// Says a short confirmation to screen readers (the live region is emptied
// first, so that the same words twice are read twice).
export function announce(text) {
  const region = document.getElementById('announce');
  if (!region) return;
  region.textContent = '';
  setTimeout(() => { region.textContent = text; }, 50);
}

// A "copy" button; what it copies is named for screen readers only. Its
// visible word is part of its name, whatever that word says at the moment.
export function copyButton(what) {
  const button = el('button', 'copy');
  button.type = 'button';
  button.word = el('span', '', '复制');
  button.appendChild(button.word);
  button.appendChild(el('span', 'visually-hidden', what));
  return button;
}

// Copies full (or, without the clipboard, selects it in shown) and says so on the button.
export function copyText(button, shown, full) {
  function done(text) {
    button.word.textContent = text;
    announce(text);
    clearTimeout(button.copyTimer);
    button.copyTimer = setTimeout(() => { button.word.textContent = '复制'; }, 1500);
  }
  function select() {
    // Without the clipboard the full text is selected, for Ctrl+C.
    shown.textContent = full;
    window.getSelection().selectAllChildren(shown);
    done('已选中');
  }
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(full).then(() => done('已复制'), select);
  else select();
}

function copyName(ui) {
  const name = ui.importName.dataset.name;
  if (!name || name === '—') return;
  copyText(ui.copy, ui.importName, name);
}

function setImportName(node, full, placeholder) {
  node.dataset.name = full;
  node.title = full === '—' ? '' : full;
  node.textContent = shortName(full);
  node.classList.toggle('placeholder', placeholder);
}

// What is wrong, in Chinese, first; then what to do; then the program's
// reason, word for word, and what the check found; then the guide.
function drawWhy(ui, why) {
  ui.why.hidden = !why;
  ui.fix.hidden = true;
  ui.reason.classList.remove('reason');
  ui.headline.classList.remove('reason');
  if (!why) return;
  ui.headline.textContent = why.headline;
  const known = aboutMessage(why.program || why.headline);
  const fix = why.fix || (known && known.fix) || '';
  ui.fix.hidden = !fix;
  ui.fix.textContent = '';
  if (fix) {
    ui.fix.appendChild(el('strong', '', T.fixLabel));
    ui.fix.appendChild(document.createTextNode(fix));
  }
  ui.words.hidden = !why.program;
  (why.program ? ui.reason : ui.headline).classList.add('reason');
  ui.reason.textContent = why.program || '';
  if (why.program && /^[\x20-\x7e]+$/.test(why.program)) ui.reason.lang = 'en';
  else ui.reason.removeAttribute('lang');
  ui.detail.textContent = why.detail ? '（' + why.detail + '）' : '';
  // With no words of the program's, the link ends the fix's line.
  if (why.program || !fix) ui.program.appendChild(ui.link);
  else { ui.fix.appendChild(document.createTextNode(' ')); ui.fix.appendChild(ui.link); }
  ui.program.hidden = !why.program && !!fix;
  ui.link.href = ROUTES.guide + '#' + (why.anchor || (known ? known.anchor : why.program ? 'reasons' : 'page-messages'));
}

// A placeholder as long as a candidate's name, so the line keeps its width.
const DOTS = '\u00b7'.repeat(8);

// Draws one entry; true when it is shown as refused. page: { sending, released }.
export function drawItem(e, page) {
  const { node, ui } = items.get(e.id);
  const shownRefused = e.state === 'refused' || !!e.serverReason;
  node.className = 'item is-' + e.state + (e.serverReason ? ' is-server-refused' : '');
  const hashed = e.digest !== null;
  node.dataset.digest = hashed ? e.digest : '';
  ui.kind.hidden = !hashed && e.state !== 'pending';
  if (hashed) {
    ui.kind.textContent = e.isReleased ? T.released : T.candidate;
    ui.kind.className = 'badge ' + (e.isReleased ? 'released' : 'candidate');
  } else {
    ui.kind.textContent = '等待识别';
    ui.kind.className = 'badge';
  }
  ui.refused.hidden = e.state !== 'refused';
  ui.imported.hidden = !e.imported || e.state !== 'ok';
  ui.clash.hidden = !e.nameClash;
  ui.remove.disabled = page.sending;

  if (hashed) {
    setImportName(ui.importName, e.importName, e.state === 'refused');
  } else if (e.state === 'pending') {
    const likelyReleased = page.released && Object.prototype.hasOwnProperty.call(page.released, e.file.name);
    setImportName(ui.importName, likelyReleased ? e.file.name : naming.prefix + DOTS + '\u2026' + naming.suffix, true);
    ui.importName.dataset.name = '—';
    ui.importName.title = '';
  } else {
    setImportName(ui.importName, '—', true);
  }
  ui.copy.disabled = !hashed || e.state === 'refused';

  const busy = !!e.busy;
  ui.bar.classList.toggle('idle', !busy);
  ui.bar.value = busy ? e.progress : 0;
  ui.state.hidden = e.state === 'refused';
  if (e.state === 'refused') {
    ui.stateText.textContent = T.refused;
  } else if (e.serverReason) {
    ui.stateText.textContent = T.serverRefused;
  } else if (busy) {
    ui.stateText.textContent = e.phase === 'read'
      ? '正在读取（' + Math.round(e.progress / 0.9 * 100) + '%）'
      : e.phase === 'check' ? T.checking : '正在计算 SHA-256…';
  } else if (e.state === 'pending') {
    ui.stateText.textContent = '等待计算 SHA-256';
  } else if (page.sending) {
    ui.stateText.textContent = '正在发送';
  } else if (e.imported) {
    ui.stateText.textContent = '已导入到机器人';
  } else {
    ui.stateText.textContent = '可以导入';
  }
  if (e.state === 'refused') drawWhy(ui, e.why);
  else if (e.serverReason) {
    // The check's Chinese headline and fix for the program's reason, once known.
    const about = e.serverAbout;
    drawWhy(ui, { headline: about ? about.headline : T.serverRefused, fix: about ? about.fix : null,
                  program: e.serverReason, detail: null, anchor: e.serverAnchor });
  }
  else drawWhy(ui, null);
  return shownRefused;
}

// Refused files first, each group in the order chosen; the focus stays where it was.
export function arrange(list, entries, first) {
  const order = entries.filter((e) => first[e.id]).concat(entries.filter((e) => !first[e.id]));
  const active = document.activeElement;
  let moved = false;
  order.forEach((e, i) => {
    const node = itemNode(e);
    if (list.children[i] !== node) {
      list.insertBefore(node, list.children[i] || null);
      moved = true;
    }
  });
  if (moved && active && list.contains(active) && document.activeElement !== active) active.focus({ preventScroll: true });
}

// The remove button of an entry, for the keyboard's next place.
export function removeButton(e) { return items.get(e.id).ui.remove; }

// ---- an import under way --------------------------------------------------------

function amount(bytes, unit) {
  return unit === 'KiB' ? Math.round(bytes / 1024) + ' KiB' : (bytes / 1048576).toFixed(1) + ' MiB';
}

function rateText(bytesPerSecond) {
  return bytesPerSecond < 1048576 ? Math.round(bytesPerSecond / 1024) + ' KiB/s'
    : (bytesPerSecond / 1048576).toFixed(1) + ' MiB/s';
}

// When the client's keep-alive ends a silent link, and when the program gives
// the client up without a byte taken, in seconds.
export const STALL = facts.stall;

function durationText(seconds) {
  seconds = Math.max(1, Math.round(seconds));
  if (seconds < 60) return seconds + ' 秒';
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return m + ' 分 ' + (s < 10 ? '0' : '') + s + ' 秒';
}

// The view of an import in progress. Every line exists from the start and
// the later ones are only made visible, so the page does not move; so does
// the cancel button, shown while the transfer runs. onCancel() is its click.
export function buildProgress(title, withUpload, note, onCancel) {
  const v = { box: el('div', 'progress-view'), samples: [] };
  v.heading = el('h2', '', title);
  v.box.appendChild(v.heading);
  if (note) v.box.appendChild(el('p', 'note', note));
  if (withUpload) {
    v.uploadText = el('p', '', T.uploading);
    v.uploadBar = el('progress');
    v.uploadBar.max = 1;
    v.uploadBar.value = 0;
    v.uploadBar.setAttribute('aria-label', '上传进度');
    v.box.appendChild(v.uploadText);
    v.box.appendChild(v.uploadBar);
  }
  v.transferText = el('p', 'later', T.transfer);
  v.phase = el('p', 'phase later', T.sendingPhase);
  v.bar = el('progress', 'later');
  v.bar.setAttribute('aria-label', '发送到机器人的进度');
  // Figures change twice a second: not read out each time (the bar carries them).
  v.figures = el('p', 'figures later');
  v.figures.setAttribute('aria-live', 'off');
  v.amount = el('span', '', '\u00a0');
  v.speed = el('span', '', '\u00a0');
  v.figures.appendChild(v.amount);
  v.figures.appendChild(v.speed);
  v.cancel = el('button', 'cancel later', T.cancel);
  v.cancel.type = 'button';
  v.cancel.addEventListener('click', onCancel);
  [v.transferText, v.phase, v.bar, v.figures, v.cancel].forEach((n) => v.box.appendChild(n));
  if (!withUpload) showLater(v);
  return v;
}

export function showLater(v) {
  [v.transferText, v.phase, v.bar, v.figures].forEach((n) => n.classList.remove('later'));
}

// The cancel button: shown while a transfer runs; once asked, it says so
// until the import ends; once refused, it stays away.
export function showCancel(v, transferring) {
  v.cancel.classList.toggle('later', v.cancelState !== 'asked' && (!transferring || v.cancelState === 'refused'));
}

// state: 'asked' (waiting for the import to end) or 'refused'.
export function setCancel(v, state) {
  v.cancelState = state;
  v.cancel.disabled = state === 'asked';
  v.cancel.textContent = state === 'asked' ? T.cancelling : T.cancel;
  showCancel(v, false);
}

// Draws one answer of the status route into a progress view.
export function drawProgress(v, s, elsewhere) {
  showLater(v);
  showCancel(v, s.phase === PHASE.sending);
  if (s.phase === PHASE.checking) {
    v.phase.textContent = elsewhere ? T.checkingElsewhere : T.checkingUploaded;
    v.bar.removeAttribute('value');
    v.bar.removeAttribute('aria-valuetext');
    v.amount.textContent = v.speed.textContent = '\u00a0';
    return;
  }
  const total = s.total;
  let sent = Math.min(s.sent, s.total);
  v.phase.textContent = s.phase === PHASE.verifying ? T.verifyingPhase : T.sendingPhase;
  if (total <= 0) {
    v.bar.removeAttribute('value');
    v.amount.textContent = '正在连接机器人…';
    v.speed.textContent = '\u00a0';
    return;
  }
  const unit = total < 1048576 ? 'KiB' : 'MiB';
  const verifying = s.phase === PHASE.verifying;
  if (verifying) sent = total;
  v.bar.max = total;
  v.bar.value = sent;
  const percent = Math.floor(sent / total * 100);
  v.amount.textContent = '已发送 ' + amount(sent, unit) + '，共 ' + amount(total, unit) + '（' + percent + '%）';
  v.bar.setAttribute('aria-valuetext', v.amount.textContent);

  // The rate over the last few seconds, on the program's clock. The first
  // bytes fill the client's buffers at once, so the rate is measured from
  // the first answer that shows bytes taken.
  const samples = v.samples;
  if (samples.length && (s.elapsed_ms < samples[samples.length - 1].t || sent < samples[samples.length - 1].sent)) samples.length = 0;
  if (sent > 0) samples.push({ t: s.elapsed_ms, sent });
  while (samples.length > 2 && s.elapsed_ms - samples[1].t >= 3000) samples.shift();
  // Since when the count stood still, on the program's clock.
  if (v.lastSent !== sent || v.movedAt === undefined || s.elapsed_ms < v.movedAt) { v.lastSent = sent; v.movedAt = s.elapsed_ms; }
  const first = samples[0], span = first ? s.elapsed_ms - first.t : 0;
  if (verifying || sent >= total) {
    v.speed.textContent = '数据已全部发出，等待机器人确认。';
  } else if (span < 900) {
    v.speed.textContent = sent === 0 ? '等待 SSH 连接和登录…' : '正在测量速度…';
  } else {
    const rate = (sent - first.sent) / span * 1000;
    if (rate <= 0) v.speed.textContent = sent === 0 ? '等待 SSH 连接和登录（请查看助手窗口）…' : silentText(s.elapsed_ms - v.movedAt);
    else v.speed.textContent = '速度 ' + rateText(rate) + '，还需约 ' + durationText((total - sent) / rate);
  }
}

// A link that took no byte for a while: how long, and when it is given up.
export function silentText(ms) {
  const seconds = Math.floor(ms / 1000);
  if (seconds < STALL.clientSeconds / 4) return '几秒内没有数据发出…';
  const left = Math.max(1, STALL.runnerSeconds - seconds);
  return '已有 ' + durationText(seconds) + '没有数据发出。' +
    (seconds < STALL.clientSeconds
      ? '如果机器人一直没有回应，SSH 客户端约 ' + STALL.clientSeconds + ' 秒时会断开；'
      : '') +
    '仍没有进展时，导入助手约 ' + durationText(left) + '后结束这次导入。';
}

export function selectionLine(files) {
  return '本次导入的文件：' + files.map((f) => (f.name === f.importName ? f.name : f.name + '（' + f.importName + '）')).join('、');
}

// ---- outcomes ---------------------------------------------------------------------

// A failed import drawn into box: the cause and the next step first (by
// where the transfer failed after a 502, else by the reply's status), then
// the program's words as replied, smaller.
export function drawFailure(box, status, serverText, failure, level) {
  const heading = el(level, '', '导入没有完成');
  box.appendChild(heading);
  if (status === 0) {
    box.appendChild(el('p', '', T.network));
    return heading;
  }
  const next = el('p', 'next');
  const cause = status === 502 && failure ? T.failure[failure] : T.status[status]
    ? [T.status[status], T.next[status]] : null;
  if (status === 502 && failure) next.dataset.failure = failure;  // for the tests
  if (cause) {
    next.appendChild(el('strong', 'cause', cause[0] + '。'));
    next.appendChild(document.createTextNode(cause[1] + ' '));
    next.appendChild(guideLink(status === 502 && failure ? 'failure-classes' : 'reply-messages', '详见使用说明'));
  } else {
    next.textContent = T.next[status] || '导入助手返回了意外的回答（HTTP ' + status + '）。请查看助手窗口中的提示，然后重试。';
  }
  box.appendChild(next);
  if (serverText) {
    const p = el('p', 'server-says');
    p.appendChild(document.createTextNode(T.programSays));
    p.appendChild(el('span', 'server-text wrap', serverText));
    box.appendChild(p);
  }
  if (status === 403) {
    const reload = el('button', 'primary', '刷新本页');
    reload.type = 'button';
    reload.addEventListener('click', () => location.reload());
    box.appendChild(reload);
  }
  return heading;
}

const OWN_NAMES = '你选择的文件';

// names: import name to the user's own file name, or null when not known.
function receiptRow(file, digest, verdict, good, names) {
  const tr = el('tr');
  const cells = [['mono', file, '模型文件'], ['mono', digest, 'SHA-256'],
    [good ? 'match' : 'match bad', verdict, '核对']];
  if (names) cells.push(['own-name wrap', Object.prototype.hasOwnProperty.call(names, file) ? names[file] : '—', OWN_NAMES]);
  cells.forEach((c) => {
    const td = c[0] === 'mono' ? breakable(el('td', 'mono'), c[1]) : el('td', c[0], c[1]);
    td.setAttribute('data-label', c[2]);
    tr.appendChild(td);
  });
  return tr;
}

function saveReceipt(receipt) {
  const blob = new Blob([JSON.stringify(receipt.whole, null, 2) + '\n'], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'receipt-' + receipt.setId.slice(0, 12) + '.json';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A receipt drawn into box, each model held against what was sent (import
// name to digest). Returns { heading, ok, whole }; without a whole receipt it is a
// failure at the receipt. fallbackTarget: the session's robot; names: import
// name to the user's file name, or null.
export function drawReceipt(box, body, sent, level, fallbackTarget, names) {
  const receipt = receiptOf(body.receipt);
  if (!receipt) return { heading: drawFailure(box, 502, '导入助手的回执不完整。', 'receipt', level), ok: false, whole: false };
  const heading = el(level, '', '导入完成：' + receipt.models.length + ' 个模型已放到机器人上');
  box.appendChild(heading);
  // The staging script found this very set under its id and kept it.
  if (receipt.same) box.appendChild(el('p', 'same', '已在机器人上，无需更改。'));

  const facts = el('dl', 'facts');
  function fact(label, value, mono) {
    facts.appendChild(el('dt', '', label));
    const dd = mono ? breakable(el('dd', 'mono'), value) : el('dd', 'wrap', value);
    facts.appendChild(dd);
    return dd;
  }
  fact('机器人', typeof body.target === 'string' ? body.target : fallbackTarget, true);
  fact('模型集编号', receipt.setId, true);
  const folder = fact('机器人上的文件夹', '', false);
  folder.className = 'folder';
  const path = breakable(el('code', 'mono'), receipt.directory);
  const copy = copyButton(' 机器人上的文件夹');
  copy.addEventListener('click', () => copyText(copy, path, receipt.directory));
  folder.appendChild(path);
  folder.appendChild(copy);
  box.appendChild(facts);
  const where = el('p', 'where');
  where.appendChild(document.createTextNode('下一步：在机器人上从 '));
  where.appendChild(el('code', '', '~/' + receipt.directory));
  where.appendChild(document.createTextNode(' 加载这些模型（~ 是机器人登录用户的主目录）。以后导入相同的选择仍会放到这个文件夹。'));
  box.appendChild(where);

  const table = el('table', 'receipt');
  table.appendChild(el('caption', 'visually-hidden', '回执中的模型'));
  const thead = el('thead');
  const hr = el('tr');
  ['模型文件', 'SHA-256', '与发送的内容'].concat(names ? [OWN_NAMES] : []).forEach((t) => {
    const th = el('th', '', t);
    th.scope = 'col';
    hr.appendChild(th);
  });
  thead.appendChild(hr);
  table.appendChild(thead);
  const tbody = el('tbody');
  const seen = Object.create(null);
  let allMatch = true;
  const has = (name) => Object.prototype.hasOwnProperty.call(sent, name);
  receipt.models.forEach((m) => {
    seen[m.file] = true;
    const match = has(m.file) && sent[m.file] === m.sha256;
    const verdict = match ? '一致' : has(m.file) ? '不一致' : '未发送此文件';
    allMatch = allMatch && match;
    tbody.appendChild(receiptRow(m.file, m.sha256, verdict, match, names));
  });
  Object.keys(sent).forEach((name) => {
    if (!seen[name]) {
      allMatch = false;
      tbody.appendChild(receiptRow(name, sent[name], '回执中缺少此文件', false, names));
    }
  });
  table.appendChild(tbody);
  box.appendChild(table);
  if (!allMatch) {
    // The program checks the receipt before it answers, so this is not expected; say so all the same.
    heading.textContent = '回执与发送的内容不一致';
    box.removeChild(where);
    const next = el('p', 'next');
    next.appendChild(el('strong', '', T.failure.receipt[0] + '。'));
    next.appendChild(document.createTextNode(T.failure.receipt[1]));
    box.insertBefore(next, facts);
  }

  const save = el('button', '', '保存回执（JSON）');
  save.type = 'button';
  save.addEventListener('click', () => saveReceipt(receipt));
  box.appendChild(save);
  return { heading, ok: allMatch, whole: true };
}
