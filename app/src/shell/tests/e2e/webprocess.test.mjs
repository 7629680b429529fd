// The page's web process dies: the window does not stay blank, a fresh page comes up in a new web
// process, answers its commands and hears the shell's events; web processes dying one after the
// other never end the program nor the job it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import {
  requestClose, waitFor, x, logFile, home, webProcesses, childProcesses, reloadPage,
  reloadWithOutDir, launchWithDriver, dialogWindow, dialogClosed, typeInto, addressSteps, watchStorage,
  storageHolds,
} from './harness.mjs';

const reloadedLine = /\]\[INFO\] the page's web process crashed or was killed; the page is reloaded$/gm;

// The program started with a driver attached to it, rather than started by the driver, so that a
// new session finds the same program again after the driver drops the one whose page died.
async function attachedProgram(t) {
  const { app, id, driver } = await launchWithDriver(t);
  return { app, id, driver };
}

// Resolves once the page answers app_version again through the page API.
async function pageAnswers(driver, ms) {
  await waitFor('the page to answer again', async () => {
    const answer = await driver.invoke('app_version', {}).catch(async () => {
      await driver.reattach().catch(() => {});
      return null;
    });
    return answer && answer.ok && answer.ok.version === '1.1.0';
  }, ms);
}

test('a killed web process: the page comes back and answers again', async (t) => {
  const { app, id, driver } = await attachedProgram(t);
  await driver.execute('window.__beforeTheLoss = true;');
  const before = webProcesses(app.child.pid);
  assert.equal(before.length, 1);
  process.kill(before[0], 'SIGKILL');

  // Within seconds the page answers again.
  await pageAnswers(driver, 20000);
  // A fresh page in a new process; the program never stopped, and its log says what happened.
  assert.equal(await driver.execute('return window.__beforeTheLoss === undefined;'), true);
  assert.equal(webProcesses(app.child.pid).includes(before[0]), false);
  assert.equal(app.child.exitCode, null);
  assert.match(readFileSync(logFile, 'utf8'), reloadedLine);

  // The shell's events reach the new page: the close button asks it.
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
});

// Whether the web process `pid` has told WebKit it is up. WebKit starts it with a socket for that
// (its last argument), which it closes once it has written to it, before it opens its channel to
// the program (the thread "ReceiveQueue"). WebKit's launcher ends the whole program (a g_error:
// SIGTRAP) when a process it started dies before that; no program that embeds WebKit can prevent
// it, so a process is killed only once it is up (still long before its page has loaded).
function isUp(pid, seen) {
  let fd;
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    if (args.length < 4) return true;
    fd = readlinkSync(`/proc/${pid}/fd/${args[3]}`);
  } catch {
    return true; // closed, or the process is gone
  }
  // The number may be used again for another socket once the first is closed.
  if (!seen.has(pid)) seen.set(pid, fd);
  return !fd.startsWith('socket:') || fd !== seen.get(pid) || hasChannel(pid);
}

function hasChannel(pid) {
  let threads;
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch {
    return false;
  }
  return threads.some((thread) => {
    try {
      return readFileSync(`/proc/${pid}/task/${thread}/comm`, 'utf8').trim() === 'ReceiveQueue';
    } catch {
      return false; // the thread has ended
    }
  });
}

test('web processes killed one after the other: the program lives on, the page comes back and the job ends with its result', async (t) => {
  const { app, driver } = await attachedProgram(t);
  const out = path.join(home, 'turned');
  // The page reads the stored folder when it loads: the program loads it afresh once its web
  // process is gone.
  await reloadWithOutDir(app, driver, out);

  // A rotation of ten pictures, started through the page.
  await watchStorage(driver);
  const pics = path.join(home, 'pics');
  mkdirSync(pics);
  const paths = [path.join(pics, 'p-01.png')];
  execFileSync('convert', ['-size', '1600x1200', 'xc:', '+noise', 'Random', paths[0]]);
  for (let i = 2; i <= 10; i += 1) {
    paths.push(path.join(pics, `p-${String(i).padStart(2, '0')}.png`));
    copyFileSync(paths[0], paths[i - 1]);
  }
  await driver.execute(
    `window.__PIXMARL_DELIVER__('drag-drop', JSON.stringify({ paths: arguments[0] }), '{}');
     document.querySelector('.nav-item[data-view="rotate"]').click();
     document.querySelector('#view-rotate [data-start]').click();`, [paths]);
  await waitFor('the rotation to be under way', async () => driver.execute(
    `return /^\\d+ \\/ 10/.test(document.querySelector('#view-rotate .progress-text')?.textContent);`));
  // The page keeps its job for a reload (its view, and whether its end was shown) in its session
  // storage: the first process dies once WebKit's storage process holds that.
  await storageHolds(driver, 'session', 'pixmarl-job');

  // Five web processes killed, each replacement as soon as it is up.
  const logBefore = readFileSync(logFile, 'utf8').length;
  const killed = [];
  const seen = new Map();
  while (killed.length < 5) {
    const [web] = await waitFor('a new web process', async () => {
      const fresh = webProcesses(app.child.pid).filter((pid) => !killed.includes(pid) && isUp(pid, seen));
      return fresh.length ? fresh : null;
    });
    process.kill(web, 'SIGKILL');
    killed.push(web);
  }

  // The program lives on, the page comes back and shows the rotation's result.
  await pageAnswers(driver, 60000);
  assert.equal(app.child.exitCode, null);
  assert.equal(readFileSync(logFile, 'utf8').slice(logBefore).match(reloadedLine).length, 5);
  const done = await waitFor('the rotation\'s result', async () => driver.execute(
    `const view = document.getElementById('view-rotate');
     const badge = view.querySelector('.ok-badge');
     return badge && view.classList.contains('active') && {
       badge: badge.textContent,
       results: [...view.querySelectorAll('.result-item .fn')].map((e) => e.textContent),
       errors: [...view.querySelectorAll('.error-item')].map((e) => e.textContent),
     };`), 120000).catch(async (e) => {
    // What the page shows instead.
    const shown = await driver.execute(
      `return { view: document.querySelector('section.view.active')?.id,
                rotate: document.getElementById('view-rotate').innerText };`).catch((f) => f.message);
    e.message += '\nthe page shows: ' + JSON.stringify(shown);
    throw e;
  });
  assert.equal(done.badge, '✓ 完成，共 10 个输出');
  assert.deepEqual(done.errors, []);
  assert.equal(done.results.length, 10);
  // Turned a quarter: 1200 wide and 1600 high.
  const size = await x('identify', '-format', '%w %h', path.join(out, done.results[9]));
  assert.equal(size, '1200 1600');
});

// The folder the user picks is stored by the page, and WebKit carries that out of the page's web
// process to its storage process in the background: when the web process dies before the storage
// process has taken it (it may not get to run, on a busy machine), the store loses it. The page
// loaded afresh must still show the folder and store it again.
test('a folder picked just before the web process dies is kept by the fresh page', async (t) => {
  const { app, id, driver } = await attachedProgram(t);
  // A name that a script could not hold spliced in as it is.
  const folder = path.join(home, `it's "输出" \\ here`);
  mkdirSync(folder);
  const FOLDER = `return {
    shown: [...document.querySelectorAll('[data-outdir] .path')].map((p) => p.textContent),
    stored: localStorage.getItem('vqx-outdir') };`;
  // The storage process (WebKit's network process) is held still from the pick until the page's
  // web process has died.
  const [storage] = childProcesses(app.child.pid)
    .filter((p) => p.name.startsWith('WebKitNetwork')).map((p) => p.pid);
  const resume = () => {
    try { process.kill(storage, 'SIGCONT'); } catch {}
  };
  t.after(resume);
  process.kill(storage, 'SIGSTOP');
  await driver.execute(
    `document.querySelector('.nav-item[data-view="convert"]').click();
     document.querySelector('#view-convert [data-outdir] button').click();`);
  // The folder typed into the folder dialog's location field.
  const dialog = await dialogWindow(id);
  await typeInto(dialog, 'ctrl+l', ...addressSteps(folder + '/'), 'Return');
  await dialogClosed(dialog);
  const picked = await waitFor('the picked folder', async () => {
    const now = await driver.execute(FOLDER);
    return now.stored === folder && now;
  });
  assert.ok(picked.shown.length > 1 && picked.shown.every((p) => p === folder), picked.shown);

  const [web] = webProcesses(app.child.pid);
  const resumed = waitFor('the web process to die', async () =>
    !webProcesses(app.child.pid).includes(web)).then(resume);
  await reloadPage(app, driver);
  await resumed;
  assert.deepEqual(await driver.execute(FOLDER), { shown: picked.shown, stored: folder });
});
