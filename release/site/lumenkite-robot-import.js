(function () {
  'use strict';

  // From the program's own limits, written beside the released models by the build.
  var limits = window.lkLimits || { maxModels: 0, maxModelBytes: 0 };
  var MAX_FILES = limits.maxModels;
  var MAX_BYTES = limits.maxModelBytes;
  // The refusal texts are quoted in the user guide; keep both the same.
  var T = {
    notOnnx: '不是 .onnx 文件。',
    empty: '文件为空。',
    tooBig: '文件超过 16 MiB。',
    duplicate: '与已选择的文件重复。',
    tooMany: '每次最多导入 16 个模型。',
    unreadable: '无法读取文件。',
    checking: '正在检查模型…',
    noCheck: '本页的模型检查没有加载，文件将在发送后由导入助手检查。',
    session: '无法读取本次会话，请确认导入助手窗口仍在运行，然后刷新本页。',
    noCatalog: '页面文件不完整（缺少已发布模型列表）。请重新解压发行包后再启动导入助手。',
    released: '已发布模型',
    candidate: '候选模型',
    clash: '（名称属于已发布模型，但内容不同）',
    refused: '不会发送',
    // What to do about the page's own refusals (the refusal itself is the headline).
    fixes: {
      notOnnx: '只选择 .onnx 模型文件；训练检查点（.pt、.pth）要先导出为 ONNX。',
      empty: '重新导出或复制完整的文件后再选择。',
      tooBig: '减小模型，或检查是否把不需要的张量一起导出了。',
      duplicate: '移除这一项：列表中已有内容相同的文件。',
      tooMany: '移除不需要的文件，或分几次导入。',
      unreadable: '移除它，确认文件可以打开后重新选择。'
    },
    checkRefused: '模型没有通过检查',
    serverRefused: '导入助手拒绝了此文件',
    fixLabel: '改法：',
    programSays: '导入助手的原因：',
    guideLink: '使用说明中的这一条',
    uploading: '正在上传…',
    transfer: '正在通过 SSH 发送到机器人。如果助手窗口询问主机指纹或密码，请在助手窗口中回答。',
    network: '无法连接导入助手。请确认助手窗口仍然打开。',
    next: {
      400: '请按提示更换或移除该文件后重试。',
      403: '本页的会话已失效。请刷新本页后重试；如果导入助手已重新启动，请打开它窗口中显示的新地址。',
      409: '另一项导入正在进行，请等它结束后再试。',
      413: '上传内容超过上限，请减少文件数量或选择更小的文件。',
      502: '请查看助手窗口中的提示，然后用相同的选择重试；相同的选择对应机器人上的同一个模型集。'
    },
    // After a 502, by where the transfer failed (the status route's "last.failure").
    // The user guide quotes each one; keep both the same.
    failure: {
      login: ['没有登录到机器人', '请检查机器人地址是否正确、机器人是否开机、网线或 USB 网络是否连好，以及用户名和密钥（或密码）是否正确；SSH 的原因在助手窗口中。地址只能在启动时给出：要改地址，请关闭助手窗口，用新地址重新启动导入助手。'],
      link: ['发送途中连接断开了', '请检查网线或 USB 网络连接，然后用相同的选择重试；相同的选择对应机器人上的同一个模型集。'],
      timeout: ['SSH 停滞，已被结束', '连接没有进展，或助手窗口中的提示（主机指纹确认、密码）没有及时回答。请查看助手窗口，回答其中的问题或检查连接，然后用相同的选择重试。'],
      robot: ['机器人上的暂存脚本拒绝了这次导入', '它的原因显示在助手窗口中，以“stage-lumenkite-models.sh:”开头。请按使用说明中该提示的处理办法解决后，用相同的选择重试。'],
      receipt: ['机器人的回执没有通过核对', '模型集是否完整尚未确认。常见原因是机器人用户的登录脚本向标准输出打印了文字。排除原因后用相同的选择重试。'],
      local: ['电脑这一侧出错了', '请按上面的原因处理（例如临时文件夹不可写、磁盘已满，或 OpenSSH 客户端无法启动），然后重试；不必重新启动导入助手。']
    },
    checkingUploaded: '导入助手正在核验文件…',
    checkingElsewhere: '导入助手正在接收并核验文件…',
    sendingPhase: '正在发送到机器人',
    verifyingPhase: '正在核对机器人的回执…',
    watched: '这项导入在本页打开之前已经开始（例如在刷新本页之前）。它结束之前不能开始新的导入。',
    noTransfer: '导入已经结束，但没有发送到机器人（例如文件没有通过导入助手的核验）。请重新选择文件后导入。',
    leaving: '上传还没有完成。离开本页会中断这次导入。'
  };
  var FAILURES = Object.keys(T.failure);
  var HEX64 = /^[0-9a-f]{64}$/;
  var DOTS = new Array(65).join('\u00b7');

  var released = window.lkReleasedModels || null;
  var session = null;
  var sessionFailed = false;
  var entries = [];
  var nextId = 1;
  var hashing = false;
  var sending = false;
  var batch = { done: 0, doneBytes: 0 };  // files hashed since the hashing last went idle

  var $ = function (id) { return document.getElementById(id); };
  var input = $('file-input');
  var drop = $('drop');
  var chooseButton = $('choose');
  var importButton = $('import');
  var clearButton = $('clear');
  var statusText = $('status');
  var checkNote = $('check-note');
  var hashBar = $('hash-bar');
  var outcome = $('outcome');
  var previous = $('previous');
  var list = $('files');

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function exactSize(bytes) { return bytes.toLocaleString('zh-CN') + ' 字节'; }

  function formatSize(bytes) {
    if (bytes < 1024) return exactSize(bytes);
    return bytes < 1024 * 1024 ? (bytes / 1024).toFixed(1) + ' KiB' : (bytes / 1048576).toFixed(1) + ' MiB';
  }

  // A candidate's name with its digest cut to the first 8 characters; other names as they are.
  function shortName(name) {
    return name.replace(/^(candidate-[0-9a-f]{8})[0-9a-f]{56}(\.onnx)$/, '$1\u2026$2');
  }

  // Text that may break only at its sensible points: after the "@" of an
  // address (the host after it never breaks), after "candidate-", between
  // 16-character groups of a digest and before ".onnx". The other parts stay
  // whole where they fit (overflow-wrap: break-word in the styles).
  function breakable(node, text) {
    node.textContent = '';
    var afterAt = false;
    text.split(/(@|candidate-|[0-9a-f]{64}|\.onnx$)/).forEach(function (part) {
      if (!part) return;
      if (afterAt) {
        node.appendChild(el('span', 'host', part));
        return;
      }
      afterAt = part === '@' && text.indexOf('@') === text.lastIndexOf('@');
      if (/^[0-9a-f]{64}$/.test(part)) {
        for (var i = 0; i < 64; i += 16) {
          if (i > 0) node.appendChild(document.createElement('wbr'));
          node.appendChild(document.createTextNode(part.slice(i, i + 16)));
        }
        node.appendChild(document.createElement('wbr'));
        return;
      }
      if (part === '.onnx' && node.lastChild && node.lastChild.nodeName !== 'WBR') node.appendChild(document.createElement('wbr'));
      node.appendChild(document.createTextNode(part));
      if (part === '@' || part === 'candidate-') node.appendChild(document.createElement('wbr'));
    });
    node.classList.add('breakable');
    return node;
  }

  // ---- session -------------------------------------------------------------

  function loadSession() {
    var box = $('session');
    var text = $('session-text');
    fetch('/api/import-session', { cache: 'no-store' })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
      .then(function (s) {
        if (!s || typeof s.target !== 'string' || typeof s.token !== 'string' || !/^[0-9a-f]{48}$/.test(s.token))
          throw new Error('bad session');
        session = s;
        breakable(text, s.target);
        text.classList.add('mono');
        render();
        loadStatus();
      })
      .catch(function () {
        box.classList.add('error');
        box.querySelector('.target-label').textContent = '会话不可用';
        text.className = '';
        text.textContent = T.session + ' ';
        var reload = el('button', '', '刷新本页');
        reload.type = 'button';
        reload.addEventListener('click', function () { location.reload(); });
        box.appendChild(reload);
        sessionFailed = true;
        render();
      });
  }

  // ---- the selection ---------------------------------------------------------

  // Derives every entry's standing from scratch, in list order: the first of
  // two files with one import name keeps it, and the limit counts only files
  // that may still be sent.
  function evaluate() {
    var counted = 0;
    var names = Object.create(null);
    entries.forEach(function (e) {
      var f = e.file;
      e.reason = null;
      e.why = null;
      e.importName = null;
      e.isReleased = false;
      e.nameClash = false;
      if (e.digest !== null) {
        var known = releasedDigest(f.name);
        e.importName = importNameFor(f.name, e.digest);
        e.isReleased = e.importName === f.name;
        e.nameClash = known !== null && !e.isReleased;
      }
      // With the program's check loaded, a size refusal is worded as the program words it.
      if (!/\.onnx$/i.test(f.name)) ownRefusal(e, 'notOnnx');
      else if (f.size === 0 || f.size > MAX_BYTES) {
        if (checker) programRefusal(e, checker.sizeMessage, checker.sizeHint, formatSize(f.size));
        else ownRefusal(e, f.size === 0 ? 'empty' : 'tooBig');
      }
      else if (e.readError) ownRefusal(e, 'unreadable');
      else if (e.checkReason) programRefusal(e, e.checkReason, e.checkAbout, null);
      else if (counted >= MAX_FILES) ownRefusal(e, 'tooMany');
      if (e.reason) { e.state = 'refused'; return; }
      if (e.digest === null) { e.state = 'pending'; counted++; return; }
      if (names[e.importName]) { e.state = 'refused'; ownRefusal(e, 'duplicate'); return; }
      names[e.importName] = true;
      counted++;
      e.state = 'ok';
    });
  }

  // A refusal of the page's own, in Chinese: it is its own headline.
  function ownRefusal(e, key) {
    e.reason = T[key];
    e.why = { headline: T[key], fix: T.fixes[key], program: null, detail: null };
  }

  // A refusal in the program's words, with its Chinese headline and fix when the check gave them.
  function programRefusal(e, reason, about, detail) {
    e.reason = reason;
    e.why = { headline: about && about.headline ? about.headline : T.checkRefused,
              fix: about && about.fix ? about.fix : null, program: reason,
              detail: about && about.detail ? about.detail : detail };
  }

  function releasedDigest(name) {
    return released && Object.prototype.hasOwnProperty.call(released, name) ? released[name] : null;
  }

  // A released model keeps its name; every other file is named after its digest.
  function importNameFor(name, digest) {
    return releasedDigest(name) === digest ? name : 'candidate-' + digest + '.onnx';
  }

  function addFiles(fileList) {
    if (sending) return;
    for (var i = 0; i < fileList.length; i++) {
      var e = { id: nextId++, file: fileList[i], digest: null, readError: null, checkReason: null, checkAbout: null,
                progress: 0, phase: 'wait', serverReason: null, node: null };
      // A file of the same name replaces one that will not be sent, in its place.
      var replaced = entries.findIndex(function (x) { return x.state === 'refused' && x.file.name === e.file.name; });
      if (replaced >= 0) {
        var old = entries[replaced];
        old.removed = true;
        entries[replaced] = e;
        old.node.replaceWith(buildItem(e));
      } else {
        entries.push(e);
        list.appendChild(buildItem(e));
      }
    }
    clearOutcome();
    evaluate();
    render();
    hashAll();
  }

  function removeEntry(e) {
    if (sending) return;
    var index = entries.indexOf(e);
    if (index < 0) return;
    // Keep the keyboard in the list: the next file shown, else the one before, else "choose".
    var beside = e.node.nextElementSibling || e.node.previousElementSibling;
    var neighbour = entries.find(function (x) { return x !== e && x.node === beside; });
    entries.splice(index, 1);
    e.removed = true;
    e.node.remove();
    clearOutcome();
    evaluate();
    render();
    hashAll();
    (neighbour ? neighbour.ui.remove : chooseButton).focus();
  }

  function clearAll() {
    if (sending) return;
    entries.forEach(function (e) { e.removed = true; });
    entries = [];
    list.textContent = '';
    clearOutcome();
    render();
    chooseButton.focus();
  }

  // ---- hashing: reads overlap digests and checks, results shown in list order ----

  // While one file is digested (in a worker) and the one before it is checked
  // (in another), the next is read on this thread. A file's bytes are held
  // from its read until its verdict: at most this many files at once.
  var IN_FLIGHT = 3;

  function readFile(e) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onprogress = function (ev) {
        if (ev.lengthComputable && ev.total > 0) { e.progress = ev.loaded / ev.total * 0.9; scheduleRender(); }
      };
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsArrayBuffer(e.file);
    });
  }

  function hex(buffer) {
    var bytes = new Uint8Array(buffer);
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return out;
  }

  function ignore() {}

  // Resolves in a task of its own: Chromium digests on the calling thread, so
  // a digest made here gets a task to itself and two never make one long task.
  var wakeups = [];
  var waker = new MessageChannel();
  waker.port1.onmessage = function () { wakeups.shift()(); };
  function nextTask() {
    return new Promise(function (resolve) {
      wakeups.push(resolve);
      waker.port2.postMessage(null);
    });
  }

  // digestOf(bytes) resolves to { digest, bytes }: the SHA-256 in hex and the
  // same buffer. The digests run in a worker, in the order asked, so this
  // thread keeps reading the next files; without the worker they run here.
  var digestOf = (function () {
    var worker = null;
    var ready = false;
    var queued = [];  // asked before the worker runs; handed over once it does
    var waiting = Object.create(null);
    var nextDigest = 1;
    function here(bytes) {
      return nextTask()
        .then(function () { return crypto.subtle.digest('SHA-256', bytes); })
        .then(function (d) { return { digest: hex(d), bytes: bytes }; });
    }
    function give(job) {
      var id = nextDigest++;
      waiting[id] = job;
      worker.postMessage({ id: id, bytes: job.bytes }, [job.bytes]);
    }
    function fail() {
      if (worker) worker.terminate();
      worker = null;
      queued.forEach(function (job) { here(job.bytes).then(job.resolve, job.reject); });
      queued = [];
      // Buffers already handed over went with the worker.
      Object.keys(waiting).forEach(function (id) { waiting[id].reject(new Error('digest lost')); });
      waiting = Object.create(null);
    }
    try {
      worker = new Worker('lumenkite-sha256-worker.js');
      worker.onerror = function (ev) { ev.preventDefault(); fail(); };
      worker.onmessage = function (ev) {
        var m = ev.data;
        if (m.ready) {
          ready = true;
          queued.forEach(give);
          queued = [];
          return;
        }
        var job = waiting[m.id];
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
      return new Promise(function (resolve, reject) {
        var job = { bytes: bytes, resolve: resolve, reject: reject };
        if (ready) give(job);
        else queued.push(job);
      });
    };
  })();

  // Starts one file: its read at once, its digest asked for after the
  // previous file's (the digests keep the list's order, each queued while the
  // one before runs), its result shown after the previous file's.
  function hashOne(e, askedBefore, shownBefore) {
    e.busy = true;
    e.phase = 'read';
    e.progress = 0;
    var bytes = readFile(e);
    var asked = (async function () {
      var data;
      try { data = await bytes; } finally { await askedBefore; }
      if (e.removed) return null;
      e.phase = 'digest';
      e.progress = 0.9;
      scheduleRender();
      return { digested: digestOf(data) };
    })();
    var result = (async function () {
      var a = await asked;
      if (!a) return null;
      var d = await a.digested;
      var check = await checkReady;
      if (!check || e.removed) return { digest: d.digest, verdict: null, about: null };
      e.phase = 'check';
      e.progress = 0.95;
      scheduleRender();
      // The same bytes move on to the check's worker; the upload reads the file again.
      var v = await check.check(importNameFor(e.file.name, d.digest), d.bytes, d.digest);
      return { digest: d.digest, verdict: v.verdict, about: v.about };
    })();
    var shown = (async function () {
      var r = null;
      var failed = false;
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
          e.checkReason = r.verdict || null;  // '' accepted; null not checked
          e.checkAbout = r.about || null;
        }
        batch.done++;
        batch.doneBytes += e.file.size;
      }
      evaluate();
      render();
    })();
    return { asked: asked.then(ignore, ignore), shown: shown };
  }

  async function hashAll() {
    if (hashing) return;
    hashing = true;
    batch = { done: 0, doneBytes: 0 };
    render();
    var inFlight = [];
    var asked = Promise.resolve();
    var shown = Promise.resolve();
    try {
      for (;;) {
        var e = inFlight.length < IN_FLIGHT
          ? entries.find(function (x) { return x.state === 'pending' && !x.busy; }) : null;
        if (e) {
          var job = hashOne(e, asked, shown);
          asked = job.asked;
          shown = job.shown;
          inFlight.push(job);
          render();
        } else if (inFlight.length > 0) {
          // Results are shown in order, so the oldest file frees its place first.
          await inFlight.shift().shown;
        } else {
          break;
        }
      }
    } finally {
      hashing = false;
      evaluate();
      render();
    }
  }

  // ---- the program's own model check, in a worker ----------------------------

  // Resolves to { sizeMessage, sizeHint, check(name, bytes, digest) } or to null when
  // the check cannot be loaded; check() resolves to { verdict, about }: verdict ''
  // (accepted), the program's message, or null when the file could not be
  // checked; about the refusal's { detail, headline, fix }, or null. Unchecked files are sent: the
  // program judges every file in any case.
  var checker = null;
  var checkMissing = false;
  var checkReady = new Promise(function (resolve) {
    var worker;
    var waiting = Object.create(null);
    var nextCheck = 1;
    var dead = false;
    function fail() {
      dead = true;
      if (worker) worker.terminate();
      Object.keys(waiting).forEach(function (id) { waiting[id]({ verdict: null, about: null, hint: null }); });
      waiting = Object.create(null);
      checkMissing = true;
      resolve(null);
      render();
    }
    try {
      worker = new Worker('lumenkite-model-check-worker.js');
    } catch (err) {
      fail();
      return;
    }
    worker.onerror = function (ev) { ev.preventDefault(); fail(); };
    worker.onmessage = function (ev) {
      var m = ev.data;
      if (m.unavailable) { fail(); return; }
      if (m.ready) {
        resolve({
          sizeMessage: m.sizeMessage,
          sizeHint: m.sizeHint || null,
          // The headline and fix for a reason an import replied with, or null.
          hint: function (reason) {
            if (dead) return Promise.resolve(null);
            return new Promise(function (done) {
              var id = nextCheck++;
              waiting[id] = function (m) { done(m.hint || null); };
              worker.postMessage({ id: id, reason: reason });
            });
          },
          check: function (name, buffer, digest) {
            if (dead) return Promise.resolve({ verdict: null, about: null });
            return new Promise(function (done) {
              var id = nextCheck++;
              waiting[id] = done;
              worker.postMessage({ id: id, name: name, bytes: buffer, digest: digest }, [buffer]);
            });
          }
        });
        return;
      }
      var done = waiting[m.id];
      delete waiting[m.id];
      if (done) done(m.hint !== undefined ? m : { verdict: m.verdict, about: m.about || null });
    };
  }).then(function (c) {
    checker = c;
    document.body.dataset.check = c ? 'ready' : 'missing';  // for the tests
    evaluate();
    render();
    return c;
  });

  // ---- hints: the user guide's tables of messages ---------------------------

  // The guide says for each message what usually causes it and what to change;
  // the page shows that row's text beside a refused file, read from the guide
  // itself so there is one text. Without the guide there are no hints.
  var hints = Object.create(null);

  function cellText(node) {
    var copy = node.cloneNode(true);
    copy.querySelectorAll('br').forEach(function (br) { br.replaceWith(' '); });
    return copy.textContent.replace(/\s+/g, ' ').trim();
  }

  // A message cell may hold several messages, one per line.
  function cellMessages(node) {
    var lines = [''];
    node.childNodes.forEach(function (n) {
      if (n.nodeName === 'BR') lines.push('');
      else lines[lines.length - 1] += n.textContent;
    });
    return lines.map(function (l) { return l.trim(); }).filter(Boolean);
  }

  // Each message's hint is { text, anchor }: the anchor is its row's id, or
  // else the id of the heading (or paragraph) the row comes under.
  function loadHints() {
    fetch('/lumenkite-user-guide.html')
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.text(); })
      .then(function (html) {
        var doc = new DOMParser().parseFromString(html, 'text/html');
        var under = '';
        doc.body.querySelectorAll('[id], tr').forEach(function (node) {
          if (node.nodeName !== 'TR') { under = node.id; return; }
          var cell = node.querySelector('td.msg');
          if (!cell) return;
          var rest = [];
          for (var c = cell.nextElementSibling; c; c = c.nextElementSibling) rest.push(cellText(c));
          var text = rest.join(' ');
          var anchor = node.id || under;
          cellMessages(cell).forEach(function (m) { if (text && !(m in hints)) hints[m] = { text: text, anchor: anchor }; });
        });
        render();
      })
      .catch(function () {});
  }

  var renderQueued = false;
  function scheduleRender() {
    if (renderQueued) return;
    renderQueued = true;
    requestAnimationFrame(function () { renderQueued = false; render(); });
  }

  // ---- drawing -------------------------------------------------------------

  // One line per file: name, kind, size, import name (copyable), state and
  // "remove"; a refused file adds, below it, what is wrong, what to do and the
  // program's own words.
  function buildItem(e) {
    var li = el('li', 'item');
    var line = el('div', 'item-line');
    var name = el('span', 'item-name', e.file.name);
    var badges = el('span', 'badges');
    var kind = el('span', 'badge');
    var refused = el('span', 'badge refused', T.refused);
    var imported = el('span', 'badge imported', '已导入');
    badges.appendChild(kind);
    badges.appendChild(refused);
    badges.appendChild(imported);
    var clash = el('span', 'clash', T.clash);
    badges.appendChild(clash);
    var size = el('span', 'item-size', formatSize(e.file.size));
    size.title = exactSize(e.file.size);

    var where = el('span', 'item-import');
    where.appendChild(el('span', 'visually-hidden', '导入名称：'));
    var importName = el('code', 'import-name');
    var copy = el('button', 'copy', '复制');
    copy.type = 'button';
    copy.setAttribute('aria-label', '复制 ' + e.file.name + ' 的导入名称');
    copy.addEventListener('click', function () { copyName(e); });
    where.appendChild(importName);
    where.appendChild(copy);

    var state = el('span', 'item-state');
    var stateText = el('span');
    state.appendChild(stateText);
    var bar = el('progress', 'idle');
    bar.max = 1;
    bar.setAttribute('aria-label', e.file.name + ' 的 SHA-256 计算进度');

    var remove = el('button', 'remove', '移除');
    remove.type = 'button';
    remove.setAttribute('aria-label', '移除 ' + e.file.name);
    remove.addEventListener('click', function () { removeEntry(e); });
    [name, badges, size, where, state, remove].forEach(function (n) { line.appendChild(n); });

    var why = el('div', 'why');
    var headline = el('p', 'why-head');
    var fix = el('p', 'fix');
    var program = el('p', 'why-program');
    var words = el('span', 'program-words');
    var said = el('span', 'said', T.programSays);
    var reason = el('span', 'program-reason');
    var detail = el('span', 'detail');
    var link = guideLink('messages', T.guideLink);
    link.classList.add('why-link');
    words.appendChild(said);
    words.appendChild(reason);
    words.appendChild(detail);
    program.appendChild(words);
    program.appendChild(link);
    [headline, fix, program].forEach(function (n) { why.appendChild(n); });
    why.hidden = true;

    li.appendChild(line);
    li.appendChild(why);
    li.appendChild(bar);
    e.node = li;
    e.ui = { kind: kind, refused: refused, imported: imported, remove: remove, clash: clash, importName: importName,
             copy: copy, bar: bar, stateText: stateText, state: state, why: why, headline: headline, fix: fix,
             program: program, words: words, reason: reason, detail: detail, link: link };
    return li;
  }

  function copyName(e) {
    var ui = e.ui;
    var name = ui.importName.dataset.name;
    if (!name || name === '—') return;
    function done(text) {
      ui.copy.textContent = text;
      clearTimeout(ui.copyTimer);
      ui.copyTimer = setTimeout(function () { ui.copy.textContent = '复制'; }, 1500);
    }
    function select() {
      // Without the clipboard the full name is selected, for Ctrl+C.
      ui.importName.textContent = name;
      window.getSelection().selectAllChildren(ui.importName);
      done('已选中');
    }
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(name).then(function () { done('已复制'); }, select);
    else select();
  }

  function setImportName(node, full, placeholder) {
    node.dataset.name = full;
    node.title = full === '—' ? '' : full;
    node.textContent = shortName(full);
    node.classList.toggle('placeholder', placeholder);
  }

  // What is wrong, in Chinese, first; then what to do; then the program's
  // reason, word for word, and what the check found; then the guide.
  function drawWhy(e, why) {
    var ui = e.ui;
    ui.why.hidden = !why;
    ui.fix.hidden = true;
    ui.reason.classList.remove('reason');
    ui.headline.classList.remove('reason');
    if (!why) return;
    ui.headline.textContent = why.headline;
    var message = why.program || why.headline;
    var hint = hints[message];
    var fix = why.fix || (hint ? hint.text : '');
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
    ui.link.href = '/lumenkite-user-guide.html#' + (hint ? hint.anchor : why.program ? 'reasons' : 'page-messages');
  }

  function drawItem(e) {
    var ui = e.ui;
    var shownRefused = e.state === 'refused' || !!e.serverReason;
    e.node.className = 'item is-' + e.state + (e.serverReason ? ' is-server-refused' : '');
    var hashed = e.digest !== null;
    e.node.dataset.digest = hashed ? e.digest : '';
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
    ui.remove.disabled = sending;

    if (hashed) {
      setImportName(ui.importName, e.importName || 'candidate-' + e.digest + '.onnx', e.state === 'refused');
    } else if (e.state === 'pending') {
      // A placeholder as long as the real value, so the line keeps its width.
      var likelyReleased = released && Object.prototype.hasOwnProperty.call(released, e.file.name);
      setImportName(ui.importName, likelyReleased ? e.file.name : 'candidate-' + DOTS.slice(0, 8) + '\u2026.onnx', true);
      ui.importName.dataset.name = '—';
      ui.importName.title = '';
    } else {
      setImportName(ui.importName, '—', true);
    }
    ui.copy.disabled = !hashed || e.state === 'refused';

    var busy = !!e.busy;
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
    } else if (sending) {
      ui.stateText.textContent = '正在发送';
    } else if (e.imported) {
      ui.stateText.textContent = '已导入到机器人';
    } else {
      ui.stateText.textContent = '可以导入';
    }
    if (e.state === 'refused') drawWhy(e, e.why);
    else if (e.serverReason) {
      // The check's Chinese headline and fix for the program's reason, once known.
      var about = e.serverAbout;
      drawWhy(e, { headline: about ? about.headline : T.serverRefused, fix: about ? about.fix : null,
                   program: e.serverReason, detail: null });
    }
    else drawWhy(e, null);
    return shownRefused;
  }

  // Refused files first, each group in the order chosen; the focus stays where it was.
  function arrange(first) {
    var order = entries.filter(function (e) { return first[e.id]; })
      .concat(entries.filter(function (e) { return !first[e.id]; }));
    var active = document.activeElement;
    var moved = false;
    order.forEach(function (e, i) {
      if (list.children[i] !== e.node) {
        list.insertBefore(e.node, list.children[i] || null);
        moved = true;
      }
    });
    if (moved && active && list.contains(active) && document.activeElement !== active) active.focus({ preventScroll: true });
  }

  function validEntries() {
    return entries.filter(function (e) { return e.state === 'ok'; });
  }

  function render() {
    var first = Object.create(null);
    entries.forEach(function (e) { if (drawItem(e)) first[e.id] = true; });
    arrange(first);
    var valid = validEntries().length;
    var pending = entries.filter(function (e) { return e.state === 'pending'; });
    var refused = entries.length - valid - pending.length;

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
      var total = batch.done + pending.length;
      var index = Math.min(batch.done + 1, total);
      statusText.textContent = '正在计算 SHA-256（' + index + '/' + total + '）';
      var totalBytes = batch.doneBytes;
      pending.forEach(function (e) { totalBytes += e.file.size; });
      var doneBytes = batch.doneBytes;
      pending.forEach(function (e) { if (e.busy) doneBytes += e.file.size * e.progress; });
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

  // ---- sending -------------------------------------------------------------

  function clearOutcome() {
    entries.forEach(function (e) { e.serverReason = null; e.serverAbout = null; });
    previous.textContent = '';
    // An import this page follows keeps its place until it ends.
    if (watching) return;
    outcome.textContent = '';
    outcome.className = 'outcome';
    outcome.removeAttribute('role');
  }

  function focusHeading(h) {
    h.tabIndex = -1;
    h.focus();
  }

  // Only when nothing else has the keyboard: an outcome arriving on its own
  // must not take the focus from a control the user is on.
  function focusIfIdle(h) {
    var a = document.activeElement;
    if (!a || a === document.body) focusHeading(h);
  }

  function amount(bytes, unit) {
    return unit === 'KiB' ? Math.round(bytes / 1024) + ' KiB' : (bytes / 1048576).toFixed(1) + ' MiB';
  }

  function rateText(bytesPerSecond) {
    return bytesPerSecond < 1048576 ? Math.round(bytesPerSecond / 1024) + ' KiB/s'
      : (bytesPerSecond / 1048576).toFixed(1) + ' MiB/s';
  }

  function durationText(seconds) {
    seconds = Math.max(1, Math.round(seconds));
    if (seconds < 60) return seconds + ' 秒';
    var m = Math.floor(seconds / 60), s = seconds % 60;
    return m + ' 分 ' + (s < 10 ? '0' : '') + s + ' 秒';
  }

  // The view of an import in progress. Every line exists from the start and
  // the later ones are only made visible, so the page does not move.
  function buildProgress(title, withUpload, note) {
    var v = { box: el('div', 'progress-view'), samples: [] };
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
    [v.transferText, v.phase, v.bar, v.figures].forEach(function (n) { v.box.appendChild(n); });
    if (!withUpload) showLater(v);
    return v;
  }

  function showLater(v) {
    [v.transferText, v.phase, v.bar, v.figures].forEach(function (n) { n.classList.remove('later'); });
  }

  // Draws one answer of the status route into a progress view.
  function drawProgress(v, s, elsewhere) {
    showLater(v);
    if (s.phase === 'checking') {
      v.phase.textContent = elsewhere ? T.checkingElsewhere : T.checkingUploaded;
      v.bar.removeAttribute('value');
      v.bar.removeAttribute('aria-valuetext');
      v.amount.textContent = v.speed.textContent = '\u00a0';
      return;
    }
    var total = s.total, sent = Math.min(s.sent, s.total);
    v.phase.textContent = s.phase === 'verifying' ? T.verifyingPhase : T.sendingPhase;
    if (total <= 0) {
      v.bar.removeAttribute('value');
      v.amount.textContent = '正在连接机器人…';
      v.speed.textContent = '\u00a0';
      return;
    }
    var unit = total < 1048576 ? 'KiB' : 'MiB';
    var verifying = s.phase === 'verifying';
    if (verifying) sent = total;
    v.bar.max = total;
    v.bar.value = sent;
    var percent = Math.floor(sent / total * 100);
    v.amount.textContent = '已发送 ' + amount(sent, unit) + '，共 ' + amount(total, unit) + '（' + percent + '%）';
    v.bar.setAttribute('aria-valuetext', v.amount.textContent);

    // The rate over the last few seconds, on the program's clock. The first
    // bytes fill the client's buffers at once, so the rate is measured from
    // the first answer that shows bytes taken.
    var samples = v.samples;
    if (samples.length && (s.elapsed_ms < samples[samples.length - 1].t || sent < samples[samples.length - 1].sent)) samples.length = 0;
    if (sent > 0) samples.push({ t: s.elapsed_ms, sent: sent });
    while (samples.length > 2 && s.elapsed_ms - samples[1].t >= 3000) samples.shift();
    var first = samples[0], span = first ? s.elapsed_ms - first.t : 0;
    if (verifying || sent >= total) {
      v.speed.textContent = '数据已全部发出，等待机器人确认。';
    } else if (span < 900) {
      v.speed.textContent = sent === 0 ? '等待 SSH 连接和登录…' : '正在测量速度…';
    } else {
      var rate = (sent - first.sent) / span * 1000;
      if (rate <= 0) v.speed.textContent = sent === 0 ? '等待 SSH 连接和登录（请查看助手窗口）…' : '几秒内没有数据发出…';
      else v.speed.textContent = '速度 ' + rateText(rate) + '，还需约 ' + durationText((total - sent) / rate);
    }
  }

  // ---- the program's status: progress, and the last transfer of this run -----

  var POLL_MS = 500;
  var own = null;          // this page's import while it runs
  var watching = null;     // an import this page found running when it was opened
  var knownLast;           // the last outcome seen, as text; undefined until read
  var pollTimer = 0;
  var SELECTION_KEY = 'lk-import-selection';

  function lastKey(last) { return last ? JSON.stringify(last) : ''; }

  function isStatus(s) {
    return s && typeof s === 'object' && ['idle', 'checking', 'sending', 'verifying'].indexOf(s.phase) >= 0 &&
      typeof s.sent === 'number' && typeof s.total === 'number' && typeof s.elapsed_ms === 'number' &&
      (s.last === null || (typeof s.last === 'object' && typeof s.last.ok === 'boolean'));
  }

  function readStatus() {
    return fetch('/api/import-status', { cache: 'no-store', headers: { Authorization: 'Bearer ' + session.token } })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
      .then(function (s) { if (!isStatus(s)) throw new Error('bad status'); return s; });
  }

  function schedulePoll() {
    clearTimeout(pollTimer);
    if (own || watching) pollTimer = setTimeout(poll, POLL_MS);
  }

  function poll() {
    readStatus().then(onStatus, function () {
      // The import's own reply decides this page's import; a followed one
      // is given up when the program stops answering.
      if (watching && ++watching.misses >= 6) endWatch(null);
      schedulePoll();
    });
  }

  function onStatus(s) {
    if (own) {
      if (s.phase !== 'idle') {
        if (own.baseline === undefined) own.baseline = lastKey(s.last);
        if (own.uploadDone) drawProgress(own.view, s, false);
      }
    } else if (watching) {
      watching.misses = 0;
      if (s.phase !== 'idle') drawProgress(watching.view, s, true);
      else endWatch(s.last);
    }
    if (s.phase === 'idle') knownLast = lastKey(s.last);
    schedulePoll();
  }

  // First look after the session is known: an import already running is
  // followed; otherwise the last outcome of this run is shown, folded.
  function loadStatus() {
    readStatus().then(function (s) {
      if (own) return;
      if (s.phase !== 'idle') {
        startWatch(s);
      } else {
        knownLast = lastKey(s.last);
        if (s.last && entries.length === 0 && !outcome.hasChildNodes()) showPrevious(s.last);
      }
    }, function () {});
  }

  // This tab's last selection, kept across a reload so the names can be shown again.
  function rememberSelection(chosen) {
    try {
      sessionStorage.setItem(SELECTION_KEY, JSON.stringify({
        token: session.token, at: Date.now(),
        files: chosen.map(function (e) { return { name: e.file.name, importName: e.importName }; }) }));
    } catch (err) { /* storage may be off; the names are only a help */ }
  }

  // The selection this tab sent for an import that began about elapsed ms ago, or null.
  function recalledSelection(elapsed) {
    try {
      var r = JSON.parse(sessionStorage.getItem(SELECTION_KEY));
      if (!r || r.token !== session.token || !Array.isArray(r.files)) return null;
      return Math.abs(Date.now() - elapsed - r.at) < 10000 ? r.files : null;
    } catch (err) {
      return null;
    }
  }

  function selectionLine(files) {
    return '本次导入的文件：' + files.map(function (f) {
      return f.name === f.importName ? f.name : f.name + '（' + f.importName + '）';
    }).join('、');
  }

  function startWatch(s) {
    clearOutcome();
    var files = recalledSelection(s.elapsed_ms);
    var v = buildProgress('导入助手正在进行一项导入', false, T.watched);
    if (files) v.box.insertBefore(el('p', 'note wrap', selectionLine(files)), v.transferText);
    watching = { view: v, baseline: lastKey(s.last), misses: 0, files: files };
    outcome.className = 'outcome';
    outcome.setAttribute('role', 'status');
    outcome.appendChild(v.box);
    drawProgress(v, s, true);
    render();
    schedulePoll();
  }

  function endWatch(last) {
    var w = watching;
    watching = null;
    clearOutcome();
    if (last === null && w.misses > 0) {
      focusIfIdle(drawFailure(outcome, 0, null, null, 'h2'));
    } else if (last && lastKey(last) !== w.baseline) {
      knownLast = lastKey(last);
      var shown = showLast(outcome, last, 'h2');
      if (!last.ok && w.files) outcome.insertBefore(el('p', 'note wrap', selectionLine(w.files)), outcome.querySelector('.next'));
      focusIfIdle(shown);
    } else {
      outcome.className = 'outcome';
      var heading = el('h2', '', '导入已结束');
      outcome.appendChild(heading);
      outcome.appendChild(el('p', '', T.noTransfer));
      focusIfIdle(heading);
    }
    render();
  }

  // A finished transfer from the status route, drawn into box. Its receipt
  // was checked by the program before it was recorded as a success.
  function showLast(box, last, level) {
    if (last.ok) {
      var digests = Object.create(null);
      if (isReceipt(last.receipt)) last.receipt.models.forEach(function (m) { digests[m.file] = m.sha256; });
      return drawReceipt(box, { receipt: last.receipt, target: last.target }, digests, level);
    }
    return drawFailure(box, 502, typeof last.error === 'string' ? last.error : null,
                       FAILURES.indexOf(last.failure) >= 0 ? last.failure : null, level);
  }

  function finishedAt(last) {
    var t = Date.parse(last.finished);
    return isNaN(t) ? '' : new Date(t).toLocaleTimeString('zh-CN', { hour12: false });
  }

  // The previous import of this run, folded, at the end of the page.
  function showPrevious(last) {
    previous.className = 'outcome previous ' + (last.ok ? 'was-ok' : 'was-fail');
    var details = el('details');
    var count = last.ok && isReceipt(last.receipt) ? last.receipt.models.length : 0;
    var at = finishedAt(last);
    details.appendChild(el('summary', '', '本次运行的上一次导入' + (at ? '（' + at + '）' : '') + '：' +
      (last.ok ? '已完成，' + count + ' 个模型已放到机器人上' : '没有完成')));
    var inner = el('div');
    details.appendChild(inner);
    previous.appendChild(details);
    showLast(inner, last, 'h3');
  }

  function startImport() {
    var chosen = validEntries();
    if (chosen.length === 0 || hashing || sending || watching || !session) return;
    var sent = Object.create(null);
    var fd = new FormData();
    chosen.forEach(function (e) {
      sent[e.importName] = e.digest;
      fd.append('model', e.file, e.importName);
    });

    clearOutcome();
    sending = true;
    rememberSelection(chosen);
    var v = buildProgress('正在导入 ' + chosen.length + ' 个模型', true);
    own = { view: v, uploadDone: false, baseline: knownLast };
    outcome.appendChild(v.box);
    render();

    var xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/import-models');
    xhr.setRequestHeader('Authorization', 'Bearer ' + session.token);
    xhr.upload.onprogress = function (ev) {
      if (!ev.lengthComputable || ev.total === 0) return;
      v.uploadBar.value = ev.loaded / ev.total;
      v.uploadText.textContent = T.uploading + '（' + Math.floor(ev.loaded / ev.total * 100) + '%）';
    };
    xhr.upload.onload = function () {
      own.uploadDone = true;
      v.uploadBar.value = 1;
      v.uploadText.textContent = '上传完成。';
      // Until the program answers with figures, the bar has no value.
      showLater(v);
      v.bar.removeAttribute('value');
      poll();
    };
    var finished = false;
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
    xhr.onload = function () {
      var body = null;
      try { body = JSON.parse(xhr.responseText); } catch (err) { body = null; }
      var text = body && typeof body.error === 'string' ? body.error : null;
      if (xhr.status === 502) {
        // The reply names no failure class; the status route has it.
        var baseline = own.baseline;
        readStatus().then(function (s) {
          if (s.phase === 'idle') knownLast = lastKey(s.last);
          var l = s.last;
          return l && !l.ok && l.error === text && lastKey(l) !== baseline && FAILURES.indexOf(l.failure) >= 0 ? l.failure : null;
        }, function () { return null; }).then(function (failure) {
          finish(function () { showFailure(502, text, failure); });
        });
        return;
      }
      finish(function () {
        if (xhr.status === 200 && body && body.ok === true) showReceipt(body, sent, chosen);
        else if (xhr.status === 0) showFailure(0, null);
        else showFailure(xhr.status, text);
      });
    };
    xhr.onerror = xhr.onabort = xhr.ontimeout = function () {
      finish(function () { showFailure(0, null); });
    };
    xhr.send(fd);
  }

  function showFailure(status, serverText, failure) {
    focusHeading(drawFailure(outcome, status, serverText, failure, 'h2'));
  }

  function guideLink(anchor, text) {
    var a = el('a', '', text);
    a.appendChild(el('span', 'visually-hidden', '（在新标签页中打开）'));
    a.href = '/lumenkite-user-guide.html#' + anchor;
    a.target = '_blank';
    a.rel = 'noopener';
    return a;
  }

  function drawFailure(box, status, serverText, failure, level) {
    if (box === outcome) {
      outcome.className = 'outcome fail';
      outcome.setAttribute('role', 'alert');
    }
    var heading = el(level, '', '导入没有完成');
    box.appendChild(heading);
    if (status === 0) {
      box.appendChild(el('p', '', T.network));
    } else {
      if (serverText) {
        var p = el('p');
        p.appendChild(document.createTextNode('导入助手的回答：'));
        p.appendChild(el('span', 'server-text wrap', serverText));
        box.appendChild(p);
      }
      if (status === 502 && failure) {
        var next = el('p', 'next');
        next.dataset.failure = failure;  // for the tests
        next.appendChild(el('strong', '', T.failure[failure][0] + '。'));
        next.appendChild(document.createTextNode(T.failure[failure][1] + ' '));
        next.appendChild(guideLink('failure-classes', '详见使用说明'));
        box.appendChild(next);
      } else {
        box.appendChild(el('p', 'next', T.next[status] ||
          '导入助手返回了意外的回答（HTTP ' + status + '）。请查看助手窗口中的提示，然后重试。'));
      }
      if (status === 403) {
        var reload = el('button', 'primary', '刷新本页');
        reload.type = 'button';
        reload.addEventListener('click', function () { location.reload(); });
        box.appendChild(reload);
      }
      // The refusal goes beside the file it is about: the only one sent, or the one it names.
      if (status === 400 && serverText && box === outcome) {
        var sentEntries = validEntries();
        sentEntries.forEach(function (e) {
          if (sentEntries.length !== 1 && serverText.indexOf(e.importName) < 0) return;
          e.serverReason = serverText;
          if (checker) checker.hint(serverText).then(function (h) {
            if (h && h.headline && e.serverReason === serverText) { e.serverAbout = h; render(); }
          });
        });
      }
    }
    return heading;
  }

  function isReceipt(r) {
    return r && typeof r === 'object' && typeof r.set_id === 'string' && HEX64.test(r.set_id) &&
      typeof r.directory === 'string' && Array.isArray(r.models) &&
      r.models.every(function (m) { return m && typeof m.file === 'string' && typeof m.sha256 === 'string'; });
  }

  // chosen: the entries sent from this page, marked as imported when the receipt matches them.
  function showReceipt(body, sent, chosen) {
    var heading = drawReceipt(outcome, body, sent, 'h2');
    if (outcome.classList.contains('ok') && chosen) {
      chosen.forEach(function (e) { if (!e.removed) e.imported = true; });
    }
    focusHeading(heading);
  }

  function drawReceipt(box, body, sent, level) {
    var receipt = body.receipt;
    if (!isReceipt(receipt)) return drawFailure(box, 502, '导入助手的回执不完整。', 'receipt', level);
    if (box === outcome) {
      outcome.className = 'outcome ok';
      outcome.setAttribute('role', 'status');
    }
    var heading = el(level, '', '导入完成：' + receipt.models.length + ' 个模型已放到机器人上');
    box.appendChild(heading);
    // The staging script found this very set under its id and kept it.
    if (receipt.previous === 'same') box.appendChild(el('p', 'same', '已在机器人上，无需更改。'));

    var facts = el('dl', 'facts');
    function fact(label, value, mono) {
      facts.appendChild(el('dt', '', label));
      facts.appendChild(mono ? breakable(el('dd', 'mono'), value) : el('dd', 'wrap', value));
    }
    fact('机器人', typeof body.target === 'string' ? body.target : session.target, true);
    fact('模型集编号', receipt.set_id, true);
    fact('机器人上的文件夹', receipt.directory, true);
    box.appendChild(facts);
    var where = el('p', 'where');
    where.appendChild(document.createTextNode('下一步：在机器人上从 '));
    where.appendChild(el('code', '', '~/' + receipt.directory));
    where.appendChild(document.createTextNode(' 加载这些模型（~ 是机器人登录用户的主目录）。以后导入相同的选择仍会放到这个文件夹。'));
    box.appendChild(where);

    var table = el('table', 'receipt');
    var caption = el('caption', 'visually-hidden', '回执中的模型');
    table.appendChild(caption);
    var thead = el('thead');
    var hr = el('tr');
    ['模型文件', 'SHA-256', '与发送的内容'].forEach(function (t) {
      var th = el('th', '', t);
      th.scope = 'col';
      hr.appendChild(th);
    });
    thead.appendChild(hr);
    table.appendChild(thead);
    var tbody = el('tbody');
    var seen = Object.create(null);
    var allMatch = true;
    receipt.models.forEach(function (m) {
      seen[m.file] = true;
      var match = Object.prototype.hasOwnProperty.call(sent, m.file) && sent[m.file] === m.sha256;
      var verdict = match ? '一致' : Object.prototype.hasOwnProperty.call(sent, m.file) ? '不一致' : '未发送此文件';
      allMatch = allMatch && match;
      tbody.appendChild(receiptRow(m.file, m.sha256, verdict, match));
    });
    Object.keys(sent).forEach(function (name) {
      if (!seen[name]) {
        allMatch = false;
        tbody.appendChild(receiptRow(name, sent[name], '回执中缺少此文件', false));
      }
    });
    table.appendChild(tbody);
    box.appendChild(table);
    if (!allMatch) {
      // The program checks the receipt before it answers, so this is not expected; say so all the same.
      if (box === outcome) outcome.className = 'outcome fail';
      heading.textContent = '回执与发送的内容不一致';
      box.removeChild(where);
      var next = el('p', 'next');
      next.appendChild(el('strong', '', T.failure.receipt[0] + '。'));
      next.appendChild(document.createTextNode(T.failure.receipt[1]));
      box.insertBefore(next, facts);
    }

    var save = el('button', '', '保存回执（JSON）');
    save.type = 'button';
    save.addEventListener('click', function () { saveReceipt(receipt); });
    box.appendChild(save);
    return heading;
  }

  function receiptRow(file, digest, verdict, good) {
    var tr = el('tr');
    [['mono', file, '模型文件'], ['mono', digest, 'SHA-256'],
     [good ? 'match' : 'match bad', verdict, '核对']].forEach(function (c) {
      var td = c[0] === 'mono' ? breakable(el('td', 'mono'), c[1]) : el('td', c[0], c[1]);
      td.setAttribute('data-label', c[2]);
      tr.appendChild(td);
    });
    return tr;
  }

  function saveReceipt(receipt) {
    var blob = new Blob([JSON.stringify(receipt, null, 2) + '\n'], { type: 'application/json' });
    var url = URL.createObjectURL(blob);
    var a = document.createElement('a');
    a.href = url;
    a.download = 'receipt-' + receipt.set_id.slice(0, 12) + '.json';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }

  // ---- wiring --------------------------------------------------------------

  chooseButton.addEventListener('click', function () { input.click(); });
  input.addEventListener('change', function () {
    addFiles(input.files);
    input.value = '';  // choosing the same file again is a change too
  });
  importButton.addEventListener('click', startImport);
  // Leaving while the files are still being uploaded would end the import;
  // later the program carries on alone and a reopened page shows it.
  window.addEventListener('beforeunload', function (ev) {
    if (!own || own.uploadDone) return;
    ev.preventDefault();
    ev.returnValue = T.leaving;
    return T.leaving;
  });
  clearButton.addEventListener('click', clearAll);

  // Files dropped anywhere on the page are taken; the browser must never
  // open a dropped file in place of this page.
  var dragDepth = 0;
  function hasFiles(ev) {
    return ev.dataTransfer && Array.prototype.indexOf.call(ev.dataTransfer.types, 'Files') >= 0;
  }
  window.addEventListener('dragenter', function (ev) {
    if (!hasFiles(ev)) return;
    ev.preventDefault();
    dragDepth++;
    drop.classList.toggle('dragover', !sending);
  });
  window.addEventListener('dragleave', function () {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) drop.classList.remove('dragover');
  });
  window.addEventListener('dragover', function (ev) {
    if (!hasFiles(ev)) return;
    ev.preventDefault();
    ev.dataTransfer.dropEffect = sending ? 'none' : 'copy';
  });
  window.addEventListener('drop', function (ev) {
    if (!hasFiles(ev)) return;
    ev.preventDefault();
    dragDepth = 0;
    drop.classList.remove('dragover');
    addFiles(ev.dataTransfer.files);
  });

  render();
  loadSession();
  loadHints();
})();
