// Drives the real desktop program for the end-to-end tests: WebKitWebDriver starts it with
// --automation and runs scripts in its page; X11 tools look at and act on its windows.
// Every test process runs inside its own X server and D-Bus session (run-e2e.sh) with its own
// HOME and XDG folders.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { createServer } from 'node:net';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

const run = promisify(execFile);

export const program = process.env.PIXMARL_PROGRAM;
export const home = process.env.HOME;
export const configDir = path.join(process.env.XDG_CONFIG_HOME, 'com.pixmarl.app');
export const logFile = path.join(process.env.XDG_DATA_HOME, 'com.pixmarl.app', 'logs',
                                 'Toolvane Pixmarl.log');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value; fails after `ms`. The default is generous: a
// busy machine can take many seconds to start WebKit's processes, and success returns at once.
export async function waitFor(what, probe, ms = 45000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// ---------- the program without a driver ----------

// The program launch() started last: a wait for its window that times out says what it printed.
let lastLaunched = null;

// Starts the program as a user would; resolves to {child, exited, output, stop} where exited is a
// promise of the exit code and stop() ends the program and waits until it has ended.
export function launch(args = [], env = {}) {
  const child = spawn(program, args, {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env },
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) =>
    resolve(code === null ? 'signal ' + signal : code)));
  const launched = { child, exited, output: () => output, stop: () => stopChild(child, exited) };
  lastLaunched = launched;
  return launched;
}

function lastLaunchedState() {
  if (!lastLaunched) return '';
  const { child } = lastLaunched;
  const state = hasEnded(child) ? `ended (${child.exitCode ?? child.signalCode})` : 'running';
  return `\nthe program launched last (pid ${child.pid}) is ${state}; its output:\n` +
         lastLaunched.output();
}

// A program that is still closing when the next one starts would meet it as the running
// instance: every test waits for what it started to end.
const stopWaitMs = 20000;

function hasEnded(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Ends a child process (SIGTERM, then SIGKILL if it lingers) and resolves once it has ended.
export async function stopChild(child, exited = null) {
  if (hasEnded(child)) return exited;
  exited ??= new Promise((resolve) => child.once('exit', () => resolve()));
  child.kill('SIGTERM');
  const ended = await Promise.race([exited.then(() => true), sleep(stopWaitMs).then(() => false)]);
  if (!ended && !hasEnded(child)) child.kill('SIGKILL');
  return exited;
}

// Ends the process `pid` that is not our child (SIGKILL after a grace period when it lingers),
// and resolves once it has ended: gone, or a zombie its parent has not reaped yet.
export async function stopPid(pid, signal = null) {
  const alive = () => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
    } catch {
      return false;
    }
  };
  if (signal && alive()) {
    try { process.kill(pid, signal); } catch {}
  }
  const end = Date.now() + stopWaitMs;
  while (alive() && Date.now() < end) await sleep(50);
  if (alive()) {
    try { process.kill(pid, 'SIGKILL'); } catch {}
    while (alive()) await sleep(50);
  }
}

// The ids of the running processes whose parent is `ppid`, with their command names.
export function childProcesses(ppid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const close = stat.lastIndexOf(')');
    const [state, parent] = stat.slice(close + 2).split(' ');
    if (Number(parent) === ppid && state !== 'Z') {
      found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
    }
  }
  return found;
}

// The web processes of the program `pid` (WebKit's processes that show its page).
export function webProcesses(pid) {
  return childProcesses(pid).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
}

// Resolves to the exit code, or fails when the process has not ended within `ms`.
export async function exitWithin(launched, ms) {
  return Promise.race([
    launched.exited,
    sleep(ms).then(() => { throw new Error('the program did not end; its output:\n' + launched.output()); }),
  ]);
}

// ---------- X11 ----------

export async function x(cmd, ...args) {
  const { stdout } = await run(cmd, args, { encoding: 'utf8' });
  return stdout;
}

// Ids of the program's top-level windows titled "Toolvane Pixmarl" (visible ones only by default).
export async function mainWindows({ visibleOnly = true } = {}) {
  const args = ['search'];
  if (visibleOnly) args.push('--onlyvisible');
  args.push('--name', '^Toolvane Pixmarl$');
  try {
    const out = await x('xdotool', ...args);
    const ids = out.split('\n').filter(Boolean);
    // The toolkit's 1×1 and icon-sized helper windows carry the title too; the main window is the
    // one with the WM_WINDOW_ROLE "main".
    const mains = [];
    for (const id of ids) {
      const role = await x('xprop', '-id', id, 'WM_WINDOW_ROLE').catch(() => '');
      if (role.includes('"main"')) mains.push(id);
    }
    return mains;
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function waitForMainWindow(ms) {
  try {
    const ids = await waitFor('the main window', async () => {
      const found = await mainWindows();
      return found.length ? found : null;
    }, ms);
    return ids[0];
  } catch (e) {
    const hidden = await mainWindows({ visibleOnly: false });
    e.message += `\nmain windows, hidden ones included: ${hidden.length ? hidden.join(' ') : 'none'}` +
                 lastLaunchedState();
    throw e;
  }
}

// Sends the window manager's close request (WM_DELETE_WINDOW), as the close button does.
export async function requestClose(windowId) {
  await x(process.env.PIXMARL_CLOSE_REQUEST, windowId);
}

export function readText(file) {
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}

// ---------- WebKitWebDriver ----------

export class Driver {
  static async start() {
    const port = await freePort();
    const driver = new Driver();
    driver.base = 'http://127.0.0.1:' + port;
    driver.process = spawn('WebKitWebDriver', ['--port=' + port], { stdio: 'ignore' });
    await waitFor('WebKitWebDriver', async () => {
      try {
        const r = await fetch(driver.base + '/status');
        return r.ok;
      } catch {
        return false;
      }
    });
    const session = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: program, args: ['--automation'] },
        },
      },
    });
    driver.session = session.sessionId;
    // The program the driver started for the session, so that stop() can wait for its end.
    driver.programPid = childProcesses(driver.process.pid)
      .find((p) => p.name === path.basename(program).slice(0, 15))?.pid;
    // The page is ours and loads by itself: wait until its script has run. A probe that meets
    // the blank document going away fails; a later one meets the page.
    await waitFor('the page', async () =>
      driver.execute('return document.readyState === "complete" && !!window.__PIXMARL__;')
        .catch(() => false));
    return driver;
  }

  // Attaches a driver to a program already running with --automation and with
  // WEBKIT_INSPECTOR_SERVER set to `target` (see inspectorAddress), rather than starting one.
  static async attach(target) {
    const port = await freePort();
    const driver = new Driver();
    driver.base = 'http://127.0.0.1:' + port;
    driver.process = spawn('WebKitWebDriver', ['--port=' + port, '--target=' + target],
                           { stdio: 'ignore' });
    await waitFor('WebKitWebDriver', async () => {
      try {
        return (await fetch(driver.base + '/status')).ok;
      } catch {
        return false;
      }
    });
    await driver.reattach();
    return driver;
  }

  // Waits until the program's page has run its script (see Driver.start): the page API is there
  // from the document's start, the page's own script only once the document is complete.
  async waitForPage() {
    await waitFor('the page', async () =>
      this.execute('return document.readyState === "complete" && !!window.__PIXMARL__;')
        .catch(() => false));
  }

  // Makes a new session with the attached program: the driver drops its session when the page's
  // web process dies, while the program goes on.
  async reattach() {
    const session = await this.request('POST', '/session', { capabilities: { alwaysMatch: {} } });
    this.session = session.sessionId;
  }

  async request(method, route, body) {
    const r = await fetch(this.base + route, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await r.json();
    if (!r.ok) throw new Error(method + ' ' + route + ': ' + JSON.stringify(answer.value));
    return answer.value;
  }

  execute(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  executeAsync(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  // Calls a command through the page API: {ok: answer} or {error: rejection}.
  invoke(cmd, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__PIXMARL__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: value }),
         (error) => done({ error, type: typeof error }));`,
      [cmd, args]);
  }

  // Starts recording the named events in the page (window.__recorded).
  record(events) {
    return this.execute(
      `window.__recorded = window.__recorded || [];
       for (const name of arguments[0]) {
         window.__PIXMARL__.listen(name, (e) => window.__recorded.push({ name, payload: e.payload }));
       }`,
      [events]);
  }

  recorded() {
    return this.execute('return window.__recorded || [];');
  }

  // Ends the session, which ends the program the driver started, and the driver; resolves once
  // both have ended.
  async stop() {
    if (this.session) {
      await this.request('DELETE', `/session/${this.session}`).catch(() => {});
    }
    if (this.programPid) await stopPid(this.programPid);
    await stopChild(this.process);
  }
}

// A free local address for a program's automation server (WEBKIT_INSPECTOR_SERVER).
export async function inspectorAddress() {
  return '127.0.0.1:' + await freePort();
}

// Starts the program for automation with a driver attached, both stopped when test `t` ends,
// once its window is up and its page answers. `env` adds to the program's environment.
export async function launchWithDriver(t, env = {}) {
  const target = await inspectorAddress();
  const app = launch(['--automation'], { WEBKIT_INSPECTOR_SERVER: target, ...env });
  t.after(() => app.stop());
  const id = await waitForMainWindow();
  const driver = await Driver.attach(target);
  t.after(() => driver.stop());
  await driver.waitForPage();
  return { app, id, driver };
}

// ---------- desktop parts: a tray host and a window manager ----------

// Starts trayer, an XEmbed tray host, at the top right of the screen.
export function startTrayer() {
  return spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel',
    '--width', '64', '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'false',
    '--transparent', 'false'], { stdio: 'ignore' });
}

// Waits until trayer holds the program's icon, i.e. the program knows it has a tray.
export async function waitForTrayIcon(ms) {
  await waitFor('the icon in the tray', async () => {
    const tree = await x('xwininfo', '-root', '-tree');
    const panel = tree.split('"panel": ("panel" "trayer")')[1];
    return !!panel && panel.includes('"Toolvane Pixmarl": ("pixmarl" "Pixmarl")');
  }, ms);
}

// Starts openbox, so that windows can be minimized and listed as a desktop does; resolves once it
// manages the screen.
export async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await waitFor('the window manager', async () =>
    (await x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').catch(() => '')).includes('window id'));
  return wm;
}

// The ICCCM state a window manager gives a window: 'Normal', 'Iconic', 'Withdrawn', or null when
// it has none (never managed, or withdrawn by hiding).
export async function windowState(windowId) {
  const out = await x('xprop', '-id', windowId, 'WM_STATE').catch(() => '');
  const state = out.match(/window state: (\w+)/);
  return state ? state[1] : null;
}

// The windows the window manager lists (the desktop's window list), as numbers.
export async function listedWindows() {
  const out = await x('xprop', '-root', '_NET_CLIENT_LIST').catch(() => '');
  return (out.match(/0x[0-9a-f]+/g) || []).map(Number);
}

// The pop-up menus on screen: visible top-level windows that the toolkit marks as such.
export async function popupMenus() {
  const tree = await x('xwininfo', '-root', '-children');
  const found = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    const info = await x('xwininfo', '-id', id).catch(() => '');
    if (!info.includes('Map State: IsViewable')) continue;
    const type = await x('xprop', '-id', id, '_NET_WM_WINDOW_TYPE').catch(() => '');
    if (type.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) found.push(id);
  }
  return found;
}

// Kills the web process that shows the page of the program `app` (started with a driver attached,
// see launchWithDriver), so that the program loads its page afresh, and resolves once a fresh
// document, in a new web process, has run its script and answers through the page API. What the
// old page stored reaches the fresh one only if WebKit's storage process held it before the kill
// (see storageHolds).
export async function reloadPage(app, driver) {
  // A mark the fresh document lacks: the old page, still answering, is never taken for it.
  const mark = `${app.child.pid}-${Date.now()}`;
  await driver.execute('window.__beforeReload = arguments[0];', [mark]);
  // The program shows its one page in its one web process. While a second one is listed (one
  // starting or ending), which of them shows the page cannot be told.
  const [web] = await waitFor('the web process of the page', async () => {
    const found = webProcesses(app.child.pid);
    return found.length === 1 && found;
  });
  process.kill(web, 'SIGKILL');
  await waitFor('a fresh page in a new web process', async () => {
    const fresh = await driver.execute(
      `return window.__beforeReload === undefined && document.readyState === 'complete' &&
              !!window.__PIXMARL__;`).catch(async () => {
      // The driver drops its session with the page's web process; the program goes on.
      await driver.reattach().catch(() => {});
      return false;
    });
    if (!fresh) return false;
    const now = webProcesses(app.child.pid);
    if (now.length !== 1 || now[0] === web) return false;
    const answer = await driver.invoke('app_version', {}).catch(() => null);
    return !!(answer && answer.ok);
  });
}

// ---------- the page's storage ----------

// The page's web process hands what the page writes to its local and session storage on to
// WebKit's storage process in the background; a page loaded afresh, or the program started
// again, reads only what the storage process holds. WebKit tells the page's other documents of
// its origin of a change once the storage process has made it (their "storage" event):
// watchStorage puts such a document, hidden, into the page and notes what it is told
// (window.__stored), for as long as the page lives.
export function watchStorage(driver) {
  return driver.execute(
    `if (window.__stored) return;
     window.__stored = { local: {}, session: {} };
     const watcher = document.createElement('iframe');
     watcher.hidden = true;
     document.documentElement.append(watcher);
     const seen = watcher.contentWindow;
     const areas = new Map([[seen.localStorage, 'local'], [seen.sessionStorage, 'session']]);
     seen.addEventListener('storage', (e) => {
       if (e.key !== null) window.__stored[areas.get(e.storageArea)][e.key] = e.newValue;
     });`);
}

// Resolves once WebKit's storage process holds what the page now holds under `key` in its
// `area` ('local' or 'session'), written since watchStorage.
export async function storageHolds(driver, area, key) {
  await waitFor(`the ${area} storage to hold ${key}`, async () => driver.execute(
    `const [area, key] = arguments;
     const held = (area === 'local' ? localStorage : sessionStorage).getItem(key);
     return held !== null && window.__stored[area][key] === held;`, [area, key]));
}

// Stores `folder` as the page's output folder ("vqx-outdir", read when the page loads), has the
// program load its page afresh, and resolves once the fresh page shows that folder.
export async function reloadWithOutDir(app, driver, folder) {
  await watchStorage(driver);
  // Written afresh: WebKit does not send on a value the page holds already.
  await driver.execute(`localStorage.removeItem('vqx-outdir');
                        localStorage.setItem('vqx-outdir', arguments[0]);`, [folder]);
  await storageHolds(driver, 'local', 'vqx-outdir');
  await reloadPage(app, driver);
  await waitFor('the folder on the fresh page', async () => driver.execute(
    `const shown = [...document.querySelectorAll('[data-outdir] .path')];
     return shown.length > 0 && shown.every((p) => p.textContent === arguments[0]);`, [folder]));
}

// ---------- the program's file dialogs and drags onto its window ----------

// A file or folder dialog of the program: its visible window other than the main one `mainId`.
export async function dialogWindow(mainId) {
  return waitFor('the dialog', async () => {
    const ids = (await x('xdotool', 'search', '--onlyvisible', '--class', 'pixmarl')
      .catch(() => '')).split('\n').filter(Boolean);
    for (const id of ids) {
      if (id === mainId) continue;
      if (/Width: (\d{3,})/.test(await x('xwininfo', '-id', id))) return id;
    }
    return null;
  });
}

// Resolves once the window manager has made the window `id` the active one, which has the
// keyboard: keys sent before that would reach another window.
export async function waitForKeyboard(id, what = 'the window to have the keyboard') {
  await waitFor(what, async () => (await x('xdotool', 'getactivewindow').catch(() => '')).trim() === id);
}

// Gives the dialog window `id` the keyboard (there is no window manager to give it) and types
// into it: a step is a key name or {type: text}. Each xdotool call returns once the X server has
// taken its keys, and the dialog handles them in that order, so no step waits for the one before.
// A path typed into the location entry, and Enter, are taken as typed as long as
// - a typed folder has no folder inside: the entry completes a name inline whenever it has read
//   the folder, and can then only add a "/", which names the same folder;
// - a file dialog shows a folder that lists something: there its accept button, which Enter needs,
//   is on from the start, while in an empty folder the toolkit turns it on only a moment after the
//   typing stops.
export async function typeInto(id, ...steps) {
  await x('xdotool', 'windowfocus', '--sync', id);
  for (const step of steps) {
    if (step.type) await x('xdotool', 'type', '--delay', '20', step.type);
    else await x('xdotool', 'key', step);
  }
}

// Steps for typeInto that type the path `file` (a string, or a Buffer of its bytes) as a file://
// address with every byte but letters, digits and "/._-" %-escaped. A character the keyboard map
// lacks would be typed by remapping a key for a moment, and a busy dialog may read that key after
// the map has changed back and drop it; these keys are always in the map. The location entry reads
// its text up to the cursor after every key, and a "%" with one digit after it makes a broken
// address, over which the toolkit complains in the log: each escape's digits go in first, then the
// "%" before them.
export function addressSteps(file) {
  const steps = [];
  let plain = 'file://';
  for (const byte of Buffer.isBuffer(file) ? file : Buffer.from(file)) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9/._-]/.test(c)) {
      plain += c;
      continue;
    }
    if (plain) steps.push({ type: plain });
    plain = '';
    const digits = byte.toString(16).toUpperCase().padStart(2, '0');
    steps.push({ type: digits }, 'Left', 'Left', { type: '%' }, 'End');
  }
  if (plain) steps.push({ type: plain });
  return steps;
}

// Resolves once the dialog window `id` has closed.
export async function dialogClosed(id) {
  await waitFor('the dialog to close', async () =>
    !(await x('xdotool', 'search', '--onlyvisible', '--class', 'pixmarl').catch(() => ''))
      .split('\n').includes(id));
}

// Drags from a drag source (PIXMARL_DRAG_SOURCE) offering `items` (paths or URIs) onto the
// program's window, and drops once the page takes the drop. The source window sits at 1100,600;
// the pointer moves `steps` times 40 px left and 15 px up from it (20: onto the page's file panel).
export async function dragOnto(t, items, steps = 20) {
  const source = spawn(process.env.PIXMARL_DRAG_SOURCE, items, { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => stopChild(source));
  // Its window exists before it is shown in its place, where the pointer takes it.
  let said = '';
  source.stdout.on('data', (d) => (said += d));
  await waitFor('the drag source', async () => said.includes('ready'));
  // Each xdotool call returns once the X server has done what it asked: the source is given the
  // press and then the moves, in order.
  await x('xdotool', 'mousemove', '1150', '630');
  await x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= steps; i++) {
    await x('xdotool', 'mousemove', String(1150 - i * 40), String(630 - i * 15));
  }
  await waitFor('the page to take the drop', async () => said.includes('accepted'));
  await x('xdotool', 'mouseup', '1');
  // On a busy machine the source may take a while to see the release and drop: closed before
  // that, it would cancel the drag.
  await waitFor('the drag to end', async () => said.includes('ended'));
  await waitFor('the drag source to close', async () => {
    source.kill();
    return (await x('xdotool', 'search', '--name', '^drag source$').catch(() => '')).trim() === '';
  });
}
