// The file and folder dialogs: answered when they close, while the page's other calls go on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync } from 'node:fs';
import path from 'node:path';
import {
  Driver, sleep, x, home, waitFor, waitForMainWindow, startWindowManager, stopChild, logFile,
  launchWithDriver, dialogClosed, dialogWindow, typeInto, addressSteps, waitForKeyboard,
} from './harness.mjs';
import { key, takeKeyboard } from './keys.mjs';

// Starts a dialog command; its answer lands in window.__answer.
function startPick(driver, cmd) {
  return driver.execute(
    `window.__answer = undefined;
     window.__PIXMARL__.invoke(arguments[0], {}).then(
       (value) => { window.__answer = { ok: value }; },
       (error) => { window.__answer = { error }; });`, [cmd]);
}

async function answer(driver) {
  return waitFor('the dialog answer', async () => driver.execute('return window.__answer;'));
}

// The chooser takes a file in a folder whose name is not UTF-8, typed as a file:// address with
// its odd bytes %-escaped; the page cannot hold such a path exactly, so it is named in a message
// and never answered renamed.
test('a picked file in a folder whose name is not UTF-8 is refused with a message', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const mainId = await waitForMainWindow();
  const dir = path.join(home, 'odd');
  const folder = Buffer.concat([Buffer.from(dir + '/d'), Buffer.from([0xE9]), Buffer.from('j'),
                                Buffer.from([0xE0])]);
  mkdirSync(folder, { recursive: true });
  const made = path.join(home, 'made.png');
  execFileSync('convert', ['-size', '8x8', 'xc:blue', made]);
  renameSync(made, Buffer.concat([folder, Buffer.from('/ok2.png')]));

  await driver.record(['paths-refused']);
  await startPick(driver, 'pick_images');
  const dialog = await dialogWindow(mainId);
  await typeInto(dialog, 'ctrl+l', ...addressSteps(Buffer.concat([folder, Buffer.from('/ok2.png')])),
                 'Return');
  assert.deepEqual(await answer(driver), { ok: { names: [], paths: [] } });
  await waitFor('paths-refused', async () => (await driver.recorded()).length > 0);
  assert.deepEqual(await driver.recorded(), [{ name: 'paths-refused', payload: {
    message: `路径不是有效的 UTF-8 编码，无法使用: ${dir}/d\\xE9j\\xE0/ok2.png` } }]);
});

test('image and folder dialogs', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const mainId = await waitForMainWindow();
  const images = path.join(home, 'pics');
  mkdirSync(images);
  const picked = path.join(images, 'Photo.JPG');
  execFileSync('convert', ['-size', '8x8', 'xc:blue', picked]);

  // Cancelled: empty lists. Other calls are answered while the dialog is open.
  await startPick(driver, 'pick_images');
  let dialog = await dialogWindow(mainId);
  assert.deepEqual(await driver.invoke('app_version', {}), { ok: { version: '1.1.0' } });
  assert.equal(await driver.execute('return window.__answer;'), null);
  await typeInto(dialog, 'Escape');
  assert.deepEqual(await answer(driver), { ok: { names: [], paths: [] } });

  // One file typed into the location field.
  await startPick(driver, 'pick_images');
  dialog = await dialogWindow(mainId);
  await typeInto(dialog, 'ctrl+l', { type: picked }, 'Return');
  assert.deepEqual(await answer(driver), { ok: { names: ['Photo.JPG'], paths: [picked] } });

  // Folder: cancelled. (Choosing one is not driven here: without a window manager the chooser
  // is taller than the screen and its accept button is out of reach.)
  await startPick(driver, 'pick_save_dir');
  dialog = await dialogWindow(mainId);
  await typeInto(dialog, 'Escape');
  assert.deepEqual(await answer(driver), { ok: { path: null } });
});

// WebKit drops the JavaScript context it reads the page's calls into once it has idled for ten
// seconds, and makes a new one for the next call. A dialog left open longer than that is still
// answered, and so is every call after it, also once the next context has idled away: the answer
// never holds a value of a context WebKit has let go (which corrupted its memory).
test('a dialog left open longer than WebKit keeps an idle context is answered, and so are the calls after it', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const mainId = await waitForMainWindow();
  await startPick(driver, 'pick_save_dir');
  const dialog = await dialogWindow(mainId);
  // Time itself is the condition here: WebKit lets the context go once it has idled for ten
  // seconds and shows no sign of it, so the dialog stays open for longer than that.
  await sleep(12000);
  assert.deepEqual(await driver.invoke('app_version', {}), { ok: { version: '1.1.0' } });
  await typeInto(dialog, 'Escape');
  assert.deepEqual(await answer(driver), { ok: { path: null } });
  const names = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const calls = [];
     for (let i = 0; i < 100; ++i) {
       calls.push(window.__PIXMARL__.invoke('probe_images', { paths: ['/no/such/' + i + '.png'] })
         .then((v) => v.items[0].name, (e) => 'rejected: ' + e));
     }
     Promise.all(calls).then(done);`);
  assert.deepEqual(names, Array.from({ length: 100 }, (_, i) => i + '.png'));
  // Again longer than WebKit keeps the context these calls were read into.
  await sleep(12000);
  assert.deepEqual(await driver.invoke('app_version', {}), { ok: { version: '1.1.0' } });
});

// A path typed straight into the file list (GTK opens its location entry at the first character)
// is taken whole, and the toolkit logs no complaint about keys sent to a widget not yet on screen.
test('dialogs opened and answered by the keyboard alone leave nothing in the log', async (t) => {
  const wm = await startWindowManager();
  t.after(() => stopChild(wm));
  const { id: mainId, driver } = await launchWithDriver(t);
  await takeKeyboard(driver, mainId);
  const picked = path.join(home, 'typed', 'one.png');
  mkdirSync(path.dirname(picked));
  execFileSync('convert', ['-size', '8x8', 'xc:red', picked]);
  // Keys for a dialog go out once the window manager has given it the keyboard, keys for the
  // page once the window has it back.
  const dialogOpened = async () => {
    const dialog = await dialogWindow(mainId);
    await waitForKeyboard(dialog, 'the dialog to have the keyboard');
    return dialog;
  };
  const dialogGone = async (dialog) => {
    await dialogClosed(dialog);
    await waitForKeyboard(mainId, 'the window to have the keyboard again');
  };

  // The drop box opens the image dialog; Escape cancels it, and the path typed into a second one
  // is added.
  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').click();
                        document.querySelector('#view-convert .drop').focus();`);
  await key('Return');
  let dialog = await dialogOpened();
  await key('Escape');
  await dialogGone(dialog);
  await key('Return');
  dialog = await dialogOpened();
  await x('xdotool', 'type', '--delay', '20', picked);
  await key('Return');
  await dialogGone(dialog);
  await waitFor('the file in the list', async () => (await driver.execute(
    `return [...document.querySelectorAll('#view-convert .chip .fn')].map((e) => e.textContent).join();`)) === 'one.png');

  // The folder dialog, opened by Enter and by Space, cancelled by Escape.
  await driver.execute(`document.querySelector('#view-convert [data-outdir] button').focus();`);
  for (const opener of ['Return', 'space']) {
    await key(opener);
    dialog = await dialogOpened();
    await key('Escape');
    await dialogGone(dialog);
  }
  assert.doesNotMatch(readFileSync(logFile, 'utf8'), /\]\[Gtk\]\[(WARN|ERROR)\] /);
});
