// Pixmarl's page: views, file list, job control and results. It reaches the
// program only through the shell's page API object window.__PIXMARL__
// ({invoke(cmd, args) -> promise, listen(event, handler)}). Everything that
// comes from outside the page is put into the document as text, never as markup.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);

  const OUTDIR_KEY = 'vqx-outdir';
  const IMG_EXT = /\.(png|jpe?g|webp|bmp|tiff?|gif)$/i;
  const PREVIEW_MODE_MSG = '浏览器预览模式不可用';

  // Looked at once: the shell defines its API before this script runs.
  const shellApi = window.__PIXMARL__;
  const hasShellApi = shellApi !== undefined && shellApi !== null;

  const state = {
    files: [],
    outDir: readStoredOutDir(),
    logoPath: '',
    view: 'home',
    job: null,
    results: {},
    busy: false,
  };

  // ---------- shell bridge ----------

  function invoke(cmd, args) {
    if (!hasShellApi) return Promise.reject(new Error(PREVIEW_MODE_MSG));
    // A synchronous throw of the bridge becomes a rejection like any other failure.
    return new Promise((resolve) => resolve(shellApi.invoke(cmd, args || {})));
  }

  function listen(event, handler) {
    if (!hasShellApi) return;
    shellApi.listen(event, handler);
  }

  function readStoredOutDir() {
    try {
      return localStorage.getItem(OUTDIR_KEY) || '';
    } catch (_) {
      return ''; // storage switched off: behave as if nothing was stored
    }
  }

  function storeOutDir(dir) {
    try {
      localStorage.setItem(OUTDIR_KEY, dir);
    } catch (_) {
      // the folder still serves this session
    }
  }

  // ---------- small helpers ----------

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(className, text, onClick) {
    const b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  // A navigation entry, home card or drop box: not a button element, yet reached by Tab and
  // acting on Enter (at once) and Space (on release), as a button does.
  function actLikeButton(node, onActivate) {
    node.tabIndex = 0;
    node.setAttribute('role', 'button');
    node.addEventListener('click', onActivate);
    node.addEventListener('keydown', (ev) => {
      if (ev.target !== node || ev.altKey || ev.ctrlKey || ev.metaKey) return;
      if (ev.key === 'Enter') {
        ev.preventDefault();
        if (!ev.repeat) node.click();
      } else if (ev.key === ' ') {
        ev.preventDefault(); // never scrolls the page
      }
    });
    node.addEventListener('keyup', (ev) => {
      if (ev.target !== node || ev.key !== ' ') return;
      ev.preventDefault();
      node.click();
    });
  }

  function baseName(path) {
    return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  }

  function errText(e) {
    if (typeof e === 'string') return e;
    if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
    return String(e);
  }

  function viewSection(view) {
    return $('view-' + view);
  }

  function viewPart(view, attr) {
    const section = viewSection(view);
    return section ? section.querySelector('[' + attr + ']') : null;
  }

  function num(id) {
    const node = $(id);
    if (!node) return null;
    const v = parseFloat(node.value);
    return Number.isNaN(v) ? null : v;
  }

  function checkedValue(name) {
    const r = document.querySelector('input[type=radio][name="' + name + '"]:checked');
    return r ? r.value : null;
  }

  function fmtBytes(n) {
    if (n === undefined || n === null) return '';
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(2) + ' MB';
  }

  // ---------- focus ----------

  // Whether the user last acted with the keyboard: the page's focus rings show then. A ring
  // that only follows the browser's own judgement would be lost where WebKit does not count a
  // focus as the keyboard's (a radio button chosen with the arrow keys, a focus the page moves).
  document.addEventListener('keydown', () => document.documentElement.classList.add('keys'), true);
  document.addEventListener('mousedown', () => document.documentElement.classList.remove('keys'), true);

  // Whether the user has acted on the page since it loaded: until then the page may scroll by
  // itself to what it brings back.
  let userActed = false;
  for (const kind of ['keydown', 'mousedown', 'wheel', 'touchstart']) {
    document.addEventListener(kind, () => { userActed = true; }, { capture: true, passive: true });
  }

  // The focus has nowhere to be seen: on the page's body, on a button that was disabled, or on
  // something no longer drawn.
  function focusIsLost() {
    const a = document.activeElement;
    return !a || a === document.body || a.disabled === true || a.getClientRects().length === 0;
  }

  // Scrolls the work area so that `target` shows as far as it fits, never moving the element
  // with the focus (or, without one there, `keep`) out at the top.
  function bringIntoView(target, keep) {
    const work = document.querySelector('.work');
    if (!work || !target || target.getClientRects().length === 0) return;
    const area = work.getBoundingClientRect();
    const box = target.getBoundingClientRect();
    const margin = 12;
    const below = box.bottom + margin - area.bottom;
    if (below <= 0) {
      if (box.top < area.top) work.scrollTop -= area.top - box.top + margin;
      return;
    }
    const active = document.activeElement;
    const anchor = active && active !== document.body && work.contains(active) &&
      active.getClientRects().length > 0 ? active : keep;
    const room = anchor ? anchor.getBoundingClientRect().top - area.top - margin : below;
    work.scrollTop += room < 0 ? below : Math.min(below, room);
  }

  // ---------- views ----------

  // The session storage outlives a reload of the page by the shell (when its web process dies);
  // without it a reloaded page starts afresh. Values are kept as JSON.
  function keepForReload(key, value) {
    try {
      sessionStorage.setItem(key, JSON.stringify(value));
    } catch (_) {
      // nothing kept
    }
  }

  function keptForReload(key) {
    try {
      return JSON.parse(sessionStorage.getItem(key));
    } catch (_) {
      return null;
    }
  }

  // The view on screen is kept, so that a page loaded afresh comes back where its user was.
  const VIEW_KEY = 'pixmarl-view';

  function switchView(name) {
    state.view = name;
    keepForReload(VIEW_KEY, name);
    document.querySelectorAll('.nav-item').forEach((item) => {
      item.classList.toggle('active', item.dataset.view === name);
    });
    document.querySelectorAll('section.view').forEach((section) => {
      section.classList.toggle('active', section.id === 'view-' + name);
    });
    if (name === 'exif') refreshExif();
  }

  function recalledView() {
    const name = keptForReload(VIEW_KEY);
    return typeof name === 'string' && $('view-' + name) ? name : null;
  }

  // ---------- a view's settings ----------

  // The controls of a view, each under a name that a page loaded afresh finds again: its id, or
  // for a radio button or tick box without one its group's name (or the id of the row around it)
  // and its value.
  function settingControls(view) {
    const section = viewSection(view);
    if (!section) return [];
    const found = [];
    section.querySelectorAll('input, select, textarea').forEach((node) => {
      let key = node.id;
      if (!key && (node.type === 'radio' || node.type === 'checkbox')) {
        const group = node.name || (node.closest('[id]') || {}).id;
        if (group) key = group + '=' + node.value;
      }
      if (key) found.push({ key, node });
    });
    return found;
  }

  function viewSettings(view) {
    const values = {};
    for (const { key, node } of settingControls(view)) {
      values[key] = node.type === 'radio' || node.type === 'checkbox' ? node.checked : node.value;
    }
    const settings = { values };
    if (view === 'watermark') {
      const cell = document.querySelector('#wm-pos .pos-cell.on');
      Object.assign(settings, { wmMode, pos: cell ? cell.dataset.pos : null, logoPath: state.logoPath });
    }
    return settings;
  }

  // Puts kept settings back, each control telling its own listeners (labels, fields shown with a
  // mode) as a user's change would. Selects go first, since a mode may reset the fields it shows.
  function applyViewSettings(view, settings) {
    const values = settings && typeof settings.values === 'object' && settings.values ? settings.values : {};
    const controls = settingControls(view).filter(({ key }) => Object.hasOwn(values, key));
    const put = ({ key, node }) => {
      const v = values[key];
      if (node.type === 'radio' || node.type === 'checkbox') {
        if (typeof v !== 'boolean' || node.checked === v) return;
        node.checked = v;
      } else {
        if (typeof v !== 'string' || node.value === v) return;
        if (node.tagName === 'SELECT' && !Array.from(node.options).some((o) => o.value === v)) return;
        node.value = v;
      }
      node.dispatchEvent(new Event(node.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    };
    controls.filter(({ node }) => node.tagName === 'SELECT').forEach(put);
    controls.filter(({ node }) => node.tagName !== 'SELECT').forEach(put);
    if (view === 'watermark') {
      const tab = document.querySelector('[data-wm-tab="' + settings.wmMode + '"]');
      if (tab) tab.click();
      const cell = document.querySelector('#wm-pos .pos-cell[data-pos="' + settings.pos + '"]');
      if (cell) cell.click();
      if (typeof settings.logoPath === 'string' && settings.logoPath !== '') showLogo(settings.logoPath);
    }
  }

  // ---------- file list ----------

  // The heading and the drop box of a panel are kept from one drawing to the next and only the
  // chips are drawn anew, so that a keyboard user's focus stays where it was.
  function renderFiles() {
    const focus = focusInFilePanel();
    document.querySelectorAll('[data-files]').forEach((panel) => {
      const ordered = panel.hasAttribute('ordered');
      const n = state.files.length;
      let heading = panel.querySelector(':scope > h2');
      if (!heading || !panel.querySelector(':scope > .drop')) {
        heading = el('h2', '');
        panel.replaceChildren(heading, dropBox());
      }
      heading.textContent = panelHeading(ordered);
      const old = panel.querySelector(':scope > .file-list');
      if (old) old.remove();

      if (n === 0) return;
      const list = el('div', 'file-list');
      for (const entry of state.files) list.append(fileChip(entry, ordered));
      panel.append(list);
    });
    if (focus) restoreFilePanelFocus(focus);
  }

  function panelHeading(ordered) {
    const n = state.files.length;
    return ordered ? '图片（按顺序，共 ' + n + ' 张）' : '图片（共 ' + n + ' 张）';
  }

  // One entry goes: its chip is taken out of every panel rather than every panel drawn anew, so
  // that a long list (a batch takes 500) stays quick to thin out one by one.
  function removeEntry(entry) {
    const focus = focusInFilePanel();
    const i = state.files.indexOf(entry);
    if (i >= 0) state.files.splice(i, 1);
    document.querySelectorAll('[data-files]').forEach((panel) => {
      const heading = panel.querySelector(':scope > h2');
      if (heading) heading.textContent = panelHeading(panel.hasAttribute('ordered'));
      const list = panel.querySelector(':scope > .file-list');
      if (!list) return;
      const chip = Array.prototype.find.call(list.children, (c) => chipEntries.get(c) === entry);
      if (chip) chip.remove();
      if (list.children.length === 0) list.remove();
    });
    if (focus) restoreFilePanelFocus(focus);
    onFilesChanged();
  }

  function dropBox() {
    const drop = el('div', 'drop');
    drop.append(el('div', 'big', '点击选择图片，或拖拽到窗口'),
      el('div', 'hint', 'png · jpg · webp · bmp · tiff · gif'));
    actLikeButton(drop, pickImages);
    drop.addEventListener('dragover', (ev) => {
      ev.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (ev) => {
      ev.preventDefault();
      drop.classList.remove('over');
    });
    return drop;
  }

  const chipEntries = new WeakMap(); // chip -> its FileEntry

  // Which chip button has the focus, if any: its panel, entry, place and kind.
  function focusInFilePanel() {
    const active = document.activeElement;
    const chip = active && active.closest ? active.closest('[data-files] .chip') : null;
    if (!chip || active.tagName !== 'BUTTON') return null;
    return {
      panel: chip.closest('[data-files]'),
      entry: chipEntries.get(chip),
      index: Array.prototype.indexOf.call(chip.parentNode.children, chip),
      kind: active.textContent,
    };
  }

  // After a redraw: the same button of the same entry; when the entry is gone, the ✕ of the chip
  // now in its place (or of the last one), or the drop box when none is left.
  function restoreFilePanelFocus(focus) {
    const chips = Array.from(focus.panel.querySelectorAll('.chip'));
    let target = null;
    const same = chips.find((c) => chipEntries.get(c) === focus.entry);
    if (same) {
      target = Array.from(same.querySelectorAll('button')).find((b) => b.textContent === focus.kind);
    } else if (chips.length > 0) {
      target = chips[Math.min(focus.index, chips.length - 1)].querySelector('button.x');
    }
    (target || focus.panel.querySelector('.drop')).focus();
  }

  function fileChip(entry, ordered) {
    const chip = el('div', 'chip');
    chipEntries.set(chip, entry);
    const name = el('span', 'fn', entry.name);
    name.title = entry.path;
    chip.append(name);

    const meta = el('span', 'meta');
    if (entry.error !== undefined) {
      meta.textContent = '无法读取';
      meta.classList.add('bad');
    } else if (entry.width !== undefined) {
      meta.textContent = (entry.format || '') + ' ' + (entry.width ? entry.width + '×' + entry.height : '');
    }
    chip.append(meta);

    // Entries are looked up at click time: the list may have changed since this chip was drawn.
    if (ordered) {
      chip.append(button('ord', '↑', () => moveFile(state.files.indexOf(entry), -1)),
        button('ord', '↓', () => moveFile(state.files.indexOf(entry), +1)));
    }
    chip.append(button('x', '✕', () => removeEntry(entry)));
    return chip;
  }

  function makeEntry(path) {
    return { path, name: baseName(path) };
  }

  function addPaths(paths) {
    for (const p of paths) {
      if (typeof p !== 'string' || !IMG_EXT.test(p)) continue;
      if (state.files.some((f) => f.path === p)) continue;
      state.files.push(makeEntry(p));
    }
    probePending();
    renderFiles();
    onFilesChanged();
  }

  function pickImages() {
    invoke('pick_images', { startDirs: imageDialogDirs(), purpose: 'files' }).then(takePickedFiles, showErr);
  }

  function takePickedFiles(ans) {
    addPaths(ans && Array.isArray(ans.paths) ? ans.paths : []);
  }

  function isProbed(entry) {
    return entry.width !== undefined || entry.error !== undefined;
  }

  // Answers a promise of the probe's end (whatever its outcome), or null when none went out.
  function probePending() {
    const paths = state.files.filter((f) => !isProbed(f)).map((f) => f.path);
    if (paths.length === 0) return null;
    return invoke('probe_images', { paths }).then((ans) => {
      const items = ans && Array.isArray(ans.items) ? ans.items : [];
      for (const item of items) {
        if (!item) continue;
        const entry = state.files.find((f) => f.path === item.path);
        if (!entry) continue; // removed while the probe was out
        if (typeof item.error === 'string' && item.error !== '') {
          entry.error = item.error;
        } else {
          entry.width = item.width;
          entry.height = item.height;
          entry.format = item.format;
          entry.bytes = item.bytes;
          delete entry.error;
        }
      }
      renderFiles();
      onFilesChanged();
    }, () => {
      // Silent: the entries stay unprobed and are probed again with the next addition.
    });
  }

  function moveFile(i, d) {
    const j = i + d;
    if (i < 0 || i >= state.files.length || j < 0 || j >= state.files.length) return;
    const [entry] = state.files.splice(i, 1);
    state.files.splice(j, 0, entry);
    renderFiles();
  }

  function onFilesChanged() {
    if (state.view === 'exif') refreshExif();
  }

  // ---------- output folder ----------

  // The button is kept from one drawing to the next, so that it keeps a keyboard user's focus.
  function renderOutDir() {
    document.querySelectorAll('[data-outdir]').forEach((card) => {
      let path = card.querySelector('.outrow > .path');
      if (!path) {
        path = el('span', 'path');
        const row = el('div', 'outrow');
        row.append(button('', '选择目录…', pickDir), path);
        card.replaceChildren(el('h2', '', '输出目录'), row);
      }
      // The inner run keeps the path's own left-to-right order inside the
      // right-to-left box that puts the ellipsis at the start.
      path.replaceChildren(el('bdi', '', state.outDir || '未选择（默认输出到第一张图所在目录）'));
      path.title = state.outDir;
    });
  }

  function pickDir() {
    invoke('pick_save_dir', { startDirs: folderDialogDirs(), purpose: 'outDir' }).then(takePickedDir, showErr);
  }

  function takePickedDir(ans) {
    const path = ans ? ans.path : null;
    if (typeof path !== 'string' || path === '') return;
    state.outDir = path;
    storeOutDir(path);
    renderOutDir();
  }

  // Where the dialogs open, best first (the shell takes the first folder that exists, else the
  // home folder): a dialog that opens in a real folder takes a typed path at once. The folder
  // dialog starts from the output folder, the file dialogs from the first file's folder.
  function folderDialogDirs() {
    return dialogDirs([state.outDir, firstFileFolder()]);
  }

  function imageDialogDirs() {
    return dialogDirs([firstFileFolder(), state.outDir]);
  }

  function firstFileFolder() {
    return state.files.length > 0 ? folderOf(state.files[0].path) : '';
  }

  function dialogDirs(dirs) {
    return dirs.filter((d, i) => typeof d === 'string' && d !== '' && dirs.indexOf(d) === i);
  }

  // A dialog's answer that the shell carried over to this page: the page that asked for it was
  // replaced while the dialog was open (its web process died). It is taken as that page would
  // have taken it; a refusal is shown.
  const PICK_TAKERS = {
    files: takePickedFiles,
    logo: takePickedLogo,
    outDir: takePickedDir,
  };

  function takeCarriedPick(p) {
    if (typeof p.error === 'string') {
      showErr(p.error);
      return;
    }
    const take = Object.hasOwn(PICK_TAKERS, p.purpose) ? PICK_TAKERS[p.purpose] : null;
    if (take) take(p.value);
  }

  // The folder of a path: everything before its last separator. A separator
  // that is the path's root (/a.png, D:\a.png) stays, so the folder is that root.
  function folderOf(path) {
    const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    if (i < 0) return '';
    if (i === 0) return path.slice(0, 1);
    if (i === 2 && /^[A-Za-z]:$/.test(path.slice(0, 2))) return path.slice(0, 3);
    return path.slice(0, i);
  }

  function resolveOutDir() {
    if (state.outDir) return state.outDir;
    if (state.files.length === 0) return '';
    state.outDir = folderOf(state.files[0].path); // a default: never stored
    renderOutDir();
    return state.outDir;
  }

  // ---------- job control ----------

  // Job events can arrive before start_op (or current_job) answers. While such a call
  // is out, events of an unknown job are held here and replayed once the answer names
  // the job. Only the newest progress of a job is kept, so the queue stays small.
  let startsOut = 0;
  let heldEvents = [];

  function holdEvent(kind, payload) {
    if (startsOut === 0) return;
    if (kind === 'progress') {
      heldEvents = heldEvents.filter((h) => !(h.kind === 'progress' && h.payload.jobId === payload.jobId));
    }
    heldEvents.push({ kind, payload });
  }

  function replayHeld(jobId) {
    const mine = heldEvents.filter((h) => h.payload.jobId === jobId);
    heldEvents = heldEvents.filter((h) => h.payload.jobId !== jobId);
    for (const h of mine) {
      if (h.kind === 'progress') onProgress(h.payload);
      else onFinished(h.payload);
    }
  }

  function startDone() {
    startsOut -= 1;
    if (startsOut === 0) heldEvents = [];
  }

  function startJob(view, op, params, chain) {
    const outDir = resolveOutDir();
    if (!outDir) {
      showErr('请先选择输出目录');
      return;
    }
    const paths = op === 'qrcode' ? [] : state.files.map((f) => f.path);
    // What the view showed when the job began, for a page loaded afresh while it runs.
    const shown = { files: state.files.map((f) => f.path), outDir, settings: viewSettings(view) };
    startsOut += 1;
    invoke('start_op', { op, paths, outDir, params }).then((ans) => {
      state.busy = true;
      state.job = { id: ans.jobId, view, chain: chain || [] };
      rememberJob(ans.jobId, view, state.job.chain, false, shown);
      setButtonsDisabled(true);
      setProgress(view, '0 / ' + ans.total, 0, true);
      // The start button went dim under the focus: 取消 takes it.
      if (view === state.view && focusIsLost()) focusCancel(view);
      replayHeld(ans.jobId);
      startDone();
    }, (e) => {
      // A refused next step of a chain ends the chain; the finished job is let go.
      if (!state.busy) state.job = null;
      showErr(e);
      // The focus had nowhere to be (the chain's first job ended under it): it goes to the
      // refusal, never to a button that starts work.
      if (view === state.view && focusIsLost()) focusResult(view);
      startDone();
    });
  }

  // The view that shows a job of each operation (the rotate view runs flips too).
  const OP_VIEW = {
    convert: 'convert', compress: 'compress', resize: 'resize', crop: 'crop', rotate: 'rotate',
    flip: 'rotate', batch: 'batch', watermarkText: 'watermark', watermarkLogo: 'watermark',
    exifStrip: 'exif', qrcode: 'qrcode', icons: 'icons', pdf: 'pdf', stitch: 'stitch',
    split: 'split', gridcut: 'gridcut',
  };

  // What only the page knows of its newest job (its view, the chain still to run, whether its
  // end was shown) is kept for a reload; the program knows the rest. Without the storage a job
  // is still taken up, without its chain.
  const JOB_KEY = 'pixmarl-job';

  function rememberJob(id, view, chain, ended, shown) {
    keepForReload(JOB_KEY, { id, view, chain, ended, shown });
  }

  function recalledJob(id) {
    const job = keptForReload(JOB_KEY);
    return job && job.id === id && typeof job.view === 'string' && Array.isArray(job.chain) ? job : null;
  }

  // A page loaded afresh while the program runs (the shell reloads it when its web process dies)
  // takes up the program's newest job as if it had never gone: one still running shows its
  // progress and 取消 in its view, which comes on screen, and then its end; one that ended
  // unseen shows its result in its view, on screen, and goes on with its chain; one whose end
  // was seen gets its result back in its view, and the view its user was on stays on screen. Its
  // events are held until the answer names it.
  function takeUpJob() {
    startsOut += 1;
    invoke('current_job').then((job) => {
      if (job && typeof job.jobId === 'string' && !state.job && !state.busy) {
        const kept = recalledJob(job.jobId);
        const view = kept ? kept.view : OP_VIEW[job.op] || state.view;
        state.job = { id: job.jobId, view, chain: kept ? kept.chain : [] };
        const probed = kept ? showAsStarted(view, kept.shown) : null;
        if (job.running === true) {
          state.busy = true;
          setButtonsDisabled(true);
          setProgress(view, '0 / ' + job.total, 0, true);
          if (job.progress) onProgress(job.progress);
          switchView(view);
          // In sight below the files, also once they are probed and take their sizes.
          const reveal = () => {
            if (!userActed && state.busy) bringIntoView(viewPart(view, 'data-progress'), null);
          };
          reveal();
          if (probed) probed.then(reveal);
          replayHeld(job.jobId);
        } else {
          heldEvents = heldEvents.filter((h) => h.payload.jobId !== job.jobId);
          if (kept && !kept.ended) switchView(view);
          onFinished(job.finished || { jobId: job.jobId, ok: false });
        }
      }
      startDone();
    }, () => startDone());
  }

  // The files, the output folder and the settings the view showed when the job began. Answers
  // the files' probe (a promise), if one went out.
  function showAsStarted(view, shown) {
    if (!shown || typeof shown !== 'object') return null;
    let probed = null;
    if (Array.isArray(shown.files)) {
      state.files = shown.files.filter((p) => typeof p === 'string').map(makeEntry);
      probed = probePending();
      renderFiles();
      onFilesChanged();
    }
    if (typeof shown.outDir === 'string' && shown.outDir !== '') {
      state.outDir = shown.outDir;
      renderOutDir();
    }
    applyViewSettings(view, shown.settings);
    return probed;
  }

  function setButtonsDisabled(dis) {
    document.querySelectorAll('[data-start]').forEach((b) => {
      b.disabled = dis;
    });
  }

  function setProgress(view, text, ratio, visible) {
    const wrap = viewPart(view, 'data-progress');
    if (!wrap) return;
    wrap.classList.add('card', 'progress-wrap');
    if (!visible) {
      // A hidden 取消 keeps the focus until the engine's next layout, and a key pressed before
      // then would still press it: the focus leaves it now.
      if (wrap.contains(document.activeElement)) document.activeElement.blur();
      wrap.classList.remove('on');
      return;
    }
    wrap.classList.add('on');
    // The parts are kept between updates so the bar's width change can animate.
    let textLine = wrap.querySelector('.progress-text');
    let fill = wrap.querySelector('.progress-bar > div');
    if (!textLine || !fill) {
      textLine = el('div', 'progress-text');
      const bar = el('div', 'progress-bar');
      fill = el('div');
      bar.append(fill);
      const cancel = button('ghost', '取消', () => {
        // Between a chain's steps no job runs and there is nothing to cancel.
        if (state.job && state.busy) invoke('cancel_op', { jobId: state.job.id }).catch(() => {});
      });
      wrap.replaceChildren(textLine, bar, cancel);
    }
    textLine.textContent = text;
    const r = Math.min(1, Math.max(0, Number(ratio) || 0));
    fill.style.width = Math.round(r * 100) + '%';
  }

  function onProgress(p) {
    if (!state.job || p.jobId !== state.job.id) {
      holdEvent('progress', p);
      return;
    }
    const total = Math.max(1, Number(p.total) || 0);
    const done = Number(p.done) || 0;
    let text = done + ' / ' + total;
    if (typeof p.current === 'string' && p.current !== '') text += ' · ' + p.current;
    setProgress(state.job.view, text, done / total, true);
  }

  function onFinished(p) {
    if (!state.job || p.jobId !== state.job.id) {
      holdEvent('finished', p);
      return;
    }
    const job = state.job;
    const view = job.view;
    const kept = recalledJob(job.id);
    rememberJob(job.id, view, [], true, kept ? kept.shown : undefined);
    const wrap = viewPart(view, 'data-progress');
    const hadFocus = view === state.view && (focusIsLost() || (!!wrap && wrap.contains(document.activeElement)));
    state.busy = false;
    setProgress(view, '', 0, false);
    setButtonsDisabled(false);

    if (p.ok === true) {
      const files = Array.isArray(p.files) ? p.files : [];
      const errors = Array.isArray(p.errors) ? p.errors : [];
      state.results[view] = { files, errors };
      if (job.chain.length > 0) {
        const [step, ...rest] = job.chain;
        const outPaths = files.map((f) => f && f.path).filter((s) => typeof s === 'string');
        if (outPaths.length > 0) {
          state.files = outPaths.map(makeEntry);
          renderFiles();
          // The focus stays off the start button until the next step starts, when 取消 takes
          // it again: an Enter meant for 取消 must not start the whole chain anew.
          startJob(view, step.op, step.params, rest);
          return;
        }
      }
    } else {
      const error = typeof p.error === 'string' && p.error !== '' ? p.error : '任务失败';
      state.results[view] = { error };
    }
    state.job = null;
    renderResults(view);
    if (view !== state.view) return;
    // The result comes into view below the start button, and when 取消 went away under the
    // focus, the focus goes to the result: never to the start button, where an Enter or a Space
    // aimed at 取消 as the job ends would start it all again.
    bringIntoView(viewPart(view, 'data-results'), viewPart(view, 'data-start'));
    if (hadFocus) focusResult(view);
  }

  // A view's result area takes the focus as a region the keyboard user reads (Space and Page
  // Down scroll on through it, Tab goes on to its 打开 buttons); it starts nothing.
  function focusResult(view) {
    const box = viewPart(view, 'data-results');
    if (box) box.focus({ preventScroll: true });
  }

  function focusCancel(view) {
    const cancel = viewPart(view, 'data-progress');
    const b = cancel ? cancel.querySelector('button.ghost') : null;
    if (b) {
      b.focus({ preventScroll: true });
      bringIntoView(cancel, null);
    }
  }

  function renderResults(view) {
    const box = viewPart(view, 'data-results');
    if (!box) return;
    box.replaceChildren();
    const r = state.results[view];
    if (!r) return;
    if (r.error !== undefined) box.append(el('div', 'error-item', r.error));

    const files = r.files || [];
    if (files.length > 0) {
      box.append(el('div', 'ok-badge', '✓ 完成，共 ' + files.length + ' 个输出'));
      const list = el('div', 'result-list');
      for (const f of files) list.append(resultItem(f));
      box.append(list);
    }
    for (const e of r.errors || []) {
      box.append(el('div', 'error-item', String(e.path ?? '') + '：' + String(e.message ?? '')));
    }
  }

  function resultItem(f) {
    const item = el('div', 'result-item');
    const name = el('span', 'fn', String(f.name ?? ''));
    name.title = String(f.path ?? '');
    item.append(name, el('span', 'sz', fmtBytes(f.bytes)));
    if (typeof f.note === 'string' && f.note !== '') {
      const note = el('span', 'note', 'ⓘ ' + f.note);
      note.title = f.note;
      item.append(note);
    }
    // A folder that cannot be shown (the file was moved, no file manager) is said beside its
    // entry; the other results stay.
    item.append(button('open', '打开', () => {
      invoke('open_path', { path: f.path }).then(() => openFailed(item, null), (e) => openFailed(item, errText(e)));
    }));
    return item;
  }

  function openFailed(item, message) {
    const next = item.nextElementSibling;
    let note = next && next.classList.contains('open-error') ? next : null;
    if (message === null) {
      if (note) note.remove();
      return;
    }
    if (!item.isConnected) return;
    if (!note) {
      note = el('div', 'error-item open-error');
      note.setAttribute('role', 'alert');
      item.after(note);
    }
    note.textContent = message;
    note.scrollIntoView({ block: 'nearest' });
  }

  function showErr(e) {
    state.results[state.view] = { error: errText(e) };
    renderResults(state.view);
    bringIntoView(viewPart(state.view, 'data-results'), viewPart(state.view, 'data-start'));
  }

  function onStartClick() {
    if (state.busy) return;
    const view = state.view;
    const collect = COLLECT[view];
    if (!collect) return;
    const jobSpec = collect();
    if (!jobSpec) return;
    startJob(view, jobSpec.op, jobSpec.params, jobSpec.chain);
  }

  // ---------- parameter collection ----------

  function requireFiles(min) {
    const least = min || 1;
    if (state.files.length >= least) return true;
    showErr(least > 1 ? '请先选择 ' + least + ' 张图片' : '请先选择图片');
    return false;
  }

  function resizeSpec(modeId, valueId, widthId, heightId) {
    const mode = $(modeId).value;
    if (!mode) return null;
    if (mode === 'force') return { mode, width: num(widthId), height: num(heightId) };
    return { mode, value: num(valueId) };
  }

  function orDefault(v, dflt) {
    return v === null ? dflt : v;
  }

  const COLLECT = {
    convert() {
      if (!requireFiles()) return null;
      const params = { format: $('cv-format').value, quality: num('cv-quality') };
      const resize = resizeSpec('cv-resize-mode', 'cv-resize-value', 'cv-resize-value', 'cv-resize-h');
      if (resize) params.resize = resize;
      return { op: 'convert', params };
    },

    compress() {
      if (!requireFiles()) return null;
      return { op: 'compress', params: { quality: num('cp-quality'), pngDownsize: $('cp-downsize').checked } };
    },

    resize() {
      if (!requireFiles()) return null;
      return { op: 'resize', params: { resize: resizeSpec('rz-mode', 'rz-value', 'rz-width', 'rz-height') } };
    },

    crop() {
      if (!requireFiles()) return null;
      const box = { x: num('cr-x'), y: num('cr-y'), width: num('cr-w'), height: num('cr-h') };
      if (Object.values(box).some((v) => v === null || v < 0)) {
        showErr('裁剪参数无效');
        return null;
      }
      return { op: 'crop', params: box };
    },

    rotate() {
      if (!requireFiles()) return null;
      const deg = parseInt($('ro-deg').value, 10);
      const flip = $('ro-flip').value;
      if (deg === 0 && !flip) {
        showErr('请选择旋转角度或翻转方式');
        return null;
      }
      const steps = [];
      if (deg !== 0) steps.push({ op: 'rotate', params: { deg } });
      if (flip) steps.push({ op: 'flip', params: { horizontal: flip === 'h' } });
      return { op: steps[0].op, params: steps[0].params, chain: steps.slice(1) };
    },

    batch() {
      if (!requireFiles()) return null;
      const maxSide = num('ba-maxside');
      const wm = $('ba-wm').value.trim();
      return {
        op: 'batch',
        params: {
          format: $('ba-format').value,
          quality: num('ba-quality'),
          maxSide: maxSide > 0 ? maxSide : null,
          watermarkText: wm || null,
        },
      };
    },

    watermark() {
      if (!requireFiles()) return null;
      const cell = document.querySelector('#wm-pos .pos-cell.on');
      const pos = cell ? cell.dataset.pos : 'br';
      if (wmMode === 'text') {
        const text = $('wm-text').value.trim();
        if (!text) {
          showErr('请输入水印文字');
          return null;
        }
        const size = num('wm-size');
        return {
          op: 'watermarkText',
          params: {
            text,
            fontSize: size > 0 ? size : null,
            color: $('wm-color').value.trim() || 'ffffff',
            opacity: num('wm-opacity') / 100,
            pos,
            margin: orDefault(num('wm-margin'), 24),
          },
        };
      }
      if (!state.logoPath) {
        showErr('请先选择 LOGO 图片');
        return null;
      }
      return {
        op: 'watermarkLogo',
        params: {
          logoPath: state.logoPath,
          opacity: num('wm-opacity2') / 100,
          pos,
          margin: orDefault(num('wm-margin2'), 24),
        },
      };
    },

    exif() {
      if (!requireFiles()) return null;
      return { op: 'exifStrip', params: { quality: 92 } };
    },

    qrcode() {
      const texts = $('qr-texts').value.split('\n').map((s) => s.trim()).filter((s) => s !== '');
      if (texts.length === 0) {
        showErr('请输入二维码内容（每行一条）');
        return null;
      }
      if (!state.outDir) {
        showErr('二维码功能请先选择输出目录');
        return null;
      }
      return {
        op: 'qrcode',
        params: { texts, size: orDefault(num('qr-size'), 512), margin: orDefault(num('qr-margin'), 2) },
        paths: [],
      };
    },

    icons() {
      if (!requireFiles()) return null;
      const sizes = Array.from(document.querySelectorAll('#ic-sizes input[type=checkbox]:checked'))
        .map((b) => parseInt(b.value, 10));
      if (sizes.length === 0) {
        showErr('请至少勾选一个尺寸');
        return null;
      }
      return { op: 'icons', params: { sizes, ico: $('cr-ico').checked } };
    },

    pdf() {
      if (!requireFiles(2)) return null;
      return { op: 'pdf', params: { mode: checkedValue('pdf-mode') } };
    },

    stitch() {
      if (!requireFiles(2)) return null;
      return { op: 'stitch', params: { dir: checkedValue('st-dir') } };
    },

    split() {
      if (!requireFiles()) return null;
      const value = num('sp-value');
      if (value === null || value < 2) {
        showErr('分割参数无效');
        return null;
      }
      return { op: 'split', params: { by: $('sp-by').value, value } };
    },

    gridcut() {
      if (!requireFiles()) return null;
      return { op: 'gridcut', params: {} };
    },
  };

  // ---------- view controls ----------

  let wmMode = 'text';

  function showValue(sliderId, labelId, suffix) {
    const slider = $(sliderId);
    slider.addEventListener('input', () => {
      $(labelId).textContent = slider.value + suffix;
    });
  }

  function showLogo(path) {
    state.logoPath = path;
    $('wm-logo-path').textContent = baseName(path);
  }

  function wireViewControls() {
    showValue('cv-quality', 'cv-quality-v', '');
    showValue('cp-quality', 'cp-quality-v', '');
    showValue('ba-quality', 'ba-quality-v', '');
    showValue('wm-opacity', 'wm-opacity-v', '%');
    showValue('wm-opacity2', 'wm-opacity2-v', '%');

    $('cv-resize-mode').addEventListener('change', () => {
      const mode = $('cv-resize-mode').value;
      $('cv-resize-value-w').hidden = mode === '';
      $('cv-resize-h-w').hidden = mode !== 'force';
      const label = mode === 'maxHeight' ? '高（px）' : mode === 'force' ? '宽（px）' : '数值（px）';
      $('cv-resize-value-w').querySelector('.lbl').textContent = label;
    });

    $('rz-mode').addEventListener('change', () => {
      const force = $('rz-mode').value === 'force';
      $('rz-value-w').hidden = force;
      $('rz-width-w').hidden = !force;
      $('rz-height-w').hidden = !force;
    });

    $('sp-by').addEventListener('change', () => {
      const byHeight = $('sp-by').value === 'height';
      const input = $('sp-value');
      $('sp-value-label').textContent = byHeight ? '每段高度（px）' : '份数';
      input.min = byHeight ? '16' : '2';
      input.value = byHeight ? '1000' : '3';
    });

    document.querySelectorAll('[data-wm-tab]').forEach((tab) => {
      tab.addEventListener('click', () => {
        wmMode = tab.dataset.wmTab;
        document.querySelectorAll('[data-wm-tab]').forEach((t) => t.classList.toggle('on', t === tab));
        $('wm-text-panel').hidden = wmMode !== 'text';
        $('wm-logo-panel').hidden = wmMode !== 'logo';
      });
    });

    document.querySelectorAll('#wm-pos .pos-cell').forEach((cell) => {
      cell.addEventListener('click', () => {
        document.querySelectorAll('#wm-pos .pos-cell').forEach((c) => c.classList.toggle('on', c === cell));
      });
    });

    $('wm-logo-pick').addEventListener('click', () => {
      invoke('pick_images', { startDirs: imageDialogDirs(), purpose: 'logo' }).then(takePickedLogo, showErr);
    });
  }

  function takePickedLogo(ans) {
    const paths = ans && Array.isArray(ans.paths) ? ans.paths : [];
    if (paths.length === 0 || typeof paths[0] !== 'string') return;
    showLogo(paths[0]);
  }

  // ---------- EXIF panel ----------

  // Each read gets a number; an answer counts only while its read is the newest.
  let exifRead = 0;

  function exifNote(text, className) {
    $('exif-table-wrap').replaceChildren(el('div', className, text));
  }

  function refreshExif() {
    const wrap = $('exif-table-wrap');
    if (!wrap) return;
    const ticket = ++exifRead;
    if (state.files.length === 0) {
      exifNote('选择图片后自动读取', 'empty-note');
      return;
    }
    exifNote('读取中…', 'empty-note');
    invoke('exif_read', { path: state.files[0].path }).then((ans) => {
      if (ticket !== exifRead) return;
      const fields = ans && Array.isArray(ans.fields) ? ans.fields : [];
      if (fields.length === 0) {
        exifNote('该图片没有 EXIF 元数据', 'empty-note');
        return;
      }
      const table = el('table', 'exif-table');
      const body = el('tbody');
      for (const f of fields) {
        const row = el('tr');
        row.append(el('th', '', String(f.tag)), el('td', '', String(f.value)));
        body.append(row);
      }
      table.append(body);
      wrap.replaceChildren(table);
    }, (e) => {
      if (ticket !== exifRead) return;
      exifNote(errText(e), 'empty-note exif-error');
    });
  }

  // ---------- close dialog ----------

  const TRAY_NOTE = '窗口收进系统托盘，任务继续进行；可随时从托盘打开或退出';
  const NO_TRAY_NOTE = '当前桌面没有系统托盘：窗口将最小化，任务继续进行';
  const NO_TRAY_QUESTION = '要将Pixmarl最小化后台运行，还是直接退出？';
  const NO_TRAY_CANCEL = '最小化窗口（不记住选择）';

  // While the close dialog is open, nothing reaches the page behind it: no key, no click, no drop.
  let closeAskOpen = false;

  // A modal dialog for the keyboard too: while it is open the page behind it is inert (no focus,
  // no click), Tab and Shift+Tab go round inside it, and Enter confirms. Closing it gives the
  // focus back to where it was.
  function initCloseAsk() {
    const overlay = $('closeask-overlay');
    if (!overlay) return;
    const dialog = overlay.querySelector('.closeask') || overlay;
    const behind = Array.from(document.body.children).filter((n) => n !== overlay && n.tagName !== 'SCRIPT');
    const trayInput = dialog.querySelector('input[name=closeask][value=tray]');
    const trayNote = trayInput ? trayInput.closest('.closeask-opt').querySelector('.opt-note') : null;
    const question = dialog.querySelector('.closeask-text');
    const cancel = $('closeask-cancel');
    const rememberBox = $('closeask-remember');
    const rememberRow = rememberBox ? rememberBox.closest('label') || rememberBox : null;
    const noRemember = dialog.querySelector('.closeask-noremember');
    // The markup's texts are those of a desktop with a tray.
    const withTray = {
      question: question ? question.textContent : '',
      cancel: cancel ? cancel.title : '',
    };
    let hasTray = true;
    let focusBefore = null;

    // Without a tray the window is minimized, and a choice is not remembered: only the tray's
    // menu could change it again. The tick box keeps its state for a desktop with a tray.
    function sayWhatTrayDoes(tray) {
      hasTray = tray;
      if (trayNote) trayNote.textContent = tray ? TRAY_NOTE : NO_TRAY_NOTE;
      if (question) question.textContent = tray ? withTray.question : NO_TRAY_QUESTION;
      if (cancel) cancel.title = tray ? withTray.cancel : NO_TRAY_CANCEL;
      if (rememberRow) rememberRow.hidden = !tray;
      if (noRemember) noRemember.hidden = tray;
    }

    // The dialog's Tab stops in order; a radio group is one stop, its chosen button.
    function tabStops() {
      return Array.from(dialog.querySelectorAll('button, input')).filter((n) => {
        if (n.disabled || n.closest('[hidden]')) return false;
        if (n.type !== 'radio') return true;
        const group = Array.from(dialog.querySelectorAll('input[type=radio]')).filter((r) => r.name === n.name);
        return n === (group.find((r) => r.checked) || group[0]);
      });
    }

    function close(action, remember) {
      closeAskOpen = false;
      overlay.classList.add('hidden');
      for (const n of behind) n.inert = false;
      if (focusBefore && focusBefore.isConnected) focusBefore.focus({ preventScroll: true });
      focusBefore = null;
      invoke('resolve_close', { action, remember }).catch(() => {});
    }

    function confirm() {
      close(checkedValue('closeask') || 'tray', hasTray && !!rememberBox && rememberBox.checked);
    }

    // The shell says whether a system tray shows the program's icon (a shell that does not say
    // has one).
    listen('close-ask', (ev) => {
      if (closeAskOpen) return;
      sayWhatTrayDoes(!(ev && ev.hasTray === false));
      closeAskOpen = true;
      const active = document.activeElement;
      focusBefore = active && active !== document.body ? active : null;
      overlay.classList.remove('hidden');
      for (const n of behind) n.inert = true;
      const stops = tabStops();
      const chosen = stops.find((n) => n.type === 'radio') || $('closeask-ok');
      if (chosen) chosen.focus();
    });
    $('closeask-cancel').addEventListener('click', () => close('tray', false));
    $('closeask-ok').addEventListener('click', confirm);
    // Taken before anything of the page sees the key.
    document.addEventListener('keydown', (ev) => {
      if (!closeAskOpen) return;
      if (ev.key === 'Escape') {
        ev.preventDefault();
        close('tray', false);
        return;
      }
      const inside = dialog.contains(ev.target);
      if (ev.key === 'Tab') {
        const stops = tabStops();
        if (stops.length === 0) return;
        let at = stops.indexOf(document.activeElement);
        if (at < 0 && inside && ev.target.type === 'radio') at = stops.findIndex((n) => n.name === ev.target.name);
        const first = stops[0];
        const last = stops[stops.length - 1];
        let next = null;
        if (at < 0) next = ev.shiftKey ? last : first;
        else if (ev.shiftKey && at === 0) next = last;
        else if (!ev.shiftKey && at === stops.length - 1) next = first;
        if (next) {
          ev.preventDefault();
          next.focus();
        }
        return;
      }
      if (ev.key === 'Enter') {
        if (inside && ev.target.tagName === 'BUTTON') return; // × and 确定 act themselves
        ev.preventDefault();
        ev.stopPropagation();
        confirm();
        return;
      }
      if (!inside) {
        // Nothing behind the dialog acts on a key while it is open.
        ev.preventDefault();
        ev.stopPropagation();
      }
    }, true);
  }

  // ---------- start ----------

  function init() {
    if (!hasShellApi) $('warnbar').style.display = 'block';
    invoke('app_version').then((ans) => {
      if (!ans || typeof ans.version !== 'string') return;
      const text = 'v' + ans.version;
      $('foot-version').textContent = text;
      const badge = $('home-version');
      if (badge) badge.textContent = text;
    }, () => {});
    renderFiles();
    renderOutDir();
    initCloseAsk();
    const view = recalledView();
    if (view) switchView(view);
    takeUpJob();
  }

  document.querySelectorAll('[data-start]').forEach((b) => b.addEventListener('click', onStartClick));

  listen('op-progress', (ev) => onProgress((ev && ev.payload) || {}));
  listen('op-finished', (ev) => onFinished((ev && ev.payload) || {}));
  listen('drag-drop', (ev) => {
    if (closeAskOpen) return; // dropped on the dialog's overlay: not taken
    const p = (ev && ev.payload) || {};
    const paths = p.paths !== undefined && p.paths !== null ? p.paths : p.payloads;
    addPaths(Array.isArray(paths) ? paths : []);
  });
  listen('pick-carried', (ev) => takeCarriedPick((ev && ev.payload) || {}));
  // Dropped or picked files whose names the page cannot hold exactly (not
  // UTF-8) are left out by the shell, which names them in one message.
  listen('paths-refused', (ev) => {
    if (closeAskOpen) return; // the drop it came with was not taken either
    const message = ev && ev.payload ? ev.payload.message : undefined;
    if (typeof message === 'string' && message !== '') showErr(message);
  });

  document.querySelectorAll('.nav-item').forEach((item) => {
    actLikeButton(item, () => switchView(item.dataset.view));
  });
  document.querySelectorAll('.home-card').forEach((card) => {
    actLikeButton(card, () => {
      switchView(card.dataset.goto);
      // The card went with the home view: the keyboard goes on from the top of the chosen view.
      const section = viewSection(card.dataset.goto);
      if (!section) return;
      section.tabIndex = -1;
      section.focus({ preventScroll: true });
    });
  });

  // A file dropped on the page must never replace the page itself; the shell
  // hands dropped paths over as an event.
  document.addEventListener('dragover', (ev) => ev.preventDefault());
  document.addEventListener('drop', (ev) => ev.preventDefault());

  wireViewControls();
  init();
})();
