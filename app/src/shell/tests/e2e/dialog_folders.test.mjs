// Where the file and folder dialogs open, and what becomes of a pick made while the page's web
// process is replaced. A dialog opens in a real folder (the folder dialog in the output folder,
// else the first file's; the file dialogs in the first file's folder, else the output folder;
// else the home folder), so that a path typed with Ctrl+L and Enter is taken at once. A dialog
// stays open while the page is loaded afresh, and what is picked in it reaches the new page.
// A folder is typed while it has no folder inside (see typeInto).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  x, home, waitFor, launchWithDriver, dialogWindow, dialogClosed, reloadPage, logFile,
  webProcesses, typeInto, reloadWithOutDir,
} from './harness.mjs';

// Types `typed` into the dialog's location entry and presses Enter; resolves once it has closed.
async function chooseTyped(mainId, typed) {
  const dialog = await dialogWindow(mainId);
  await typeInto(dialog, 'ctrl+l', { type: typed }, 'Return');
  await dialogClosed(dialog);
}

function picture(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('convert', ['-size', '8x8', 'xc:blue', file]);
}

const chips = (driver) => driver.execute(
  `return [...document.querySelectorAll('#view-convert .chip .fn')].map((e) => e.title);`);
const outDirShown = (driver) => driver.execute(
  `return document.querySelector('#view-convert [data-outdir] .path').title;`);
const click = (driver, selector) => driver.execute(
  `document.querySelector('.nav-item[data-view="convert"]').click();
   document.querySelector(arguments[0]).click();`, [selector]);

test('the dialogs open in a real folder, where a typed path and Enter choose at once', async (t) => {
  const { id: mainId, driver } = await launchWithDriver(t);
  const pics = path.join(home, 'pics');
  const elsewhere = path.join(home, 'elsewhere');
  picture(path.join(pics, 'a.png'));
  picture(path.join(pics, 'b.png'));
  mkdirSync(elsewhere);
  await driver.execute(`window.__PIXMARL_DELIVER__('drag-drop', JSON.stringify({ paths: arguments[0] }), '{}');`,
    [[path.join(pics, 'a.png')]]);
  await waitFor('the file in the list', async () => (await chips(driver)).length === 1);

  // The folder dialog: a folder typed whole, and Enter, choose it.
  await click(driver, '#view-convert [data-outdir] button');
  await chooseTyped(mainId, elsewhere);
  await waitFor('the chosen folder', async () => (await outDirShown(driver)) === elsewhere);

  // It opens in the output folder: a name typed alone is a folder there.
  mkdirSync(path.join(elsewhere, 'inner'));
  await click(driver, '#view-convert [data-outdir] button');
  await chooseTyped(mainId, 'inner');
  await waitFor('the folder inside the output folder', async () =>
    (await outDirShown(driver)) === path.join(elsewhere, 'inner'));

  // The file dialog opens in the first file's folder: a name typed alone is a file there.
  await click(driver, '#view-convert .drop');
  await chooseTyped(mainId, 'b.png');
  await waitFor('the second file', async () =>
    (await chips(driver)).join() === [path.join(pics, 'a.png'), path.join(pics, 'b.png')].join());
});

test('a dialog told of no folder it can show opens in the home folder', async (t) => {
  const { id: mainId, driver } = await launchWithDriver(t);
  mkdirSync(path.join(home, 'at-home'));
  const file = path.join(home, 'not-a-folder.png');
  writeFileSync(file, 'x');
  const answer = driver.invoke('pick_save_dir', { startDirs: [path.join(home, 'gone'), file, 'relative'] });
  await chooseTyped(mainId, 'at-home');
  assert.deepEqual(await answer, { ok: { path: path.join(home, 'at-home') } });
});

test('a pick made while the page is loaded afresh reaches the new page', async (t) => {
  const { app, id: mainId, driver } = await launchWithDriver(t);
  const pics = path.join(home, 'pics');
  const picked = path.join(pics, 'picked.png');
  picture(picked);
  const out = path.join(home, 'chosen');
  mkdirSync(out);
  // The page starts afresh with the pictures' folder as its output folder, in place of one an
  // earlier test chose: the file dialog opens there, in a folder that lists something.
  await reloadWithOutDir(app, driver, pics);

  // The file dialog, opened by the page, stays open while the page's web process dies; what is
  // picked in it is added to the new page's list.
  await click(driver, '#view-convert .drop');
  let dialog = await dialogWindow(mainId);
  await reloadPage(app, driver);
  await waitFor('the new page', async () => driver.execute(
    `return document.readyState === 'complete' && !!document.querySelector('#view-convert [data-outdir] .path');`)
    .catch(() => false));
  assert.deepEqual(await chips(driver), []);
  await typeInto(dialog, 'ctrl+l', { type: picked }, 'Return');
  await dialogClosed(dialog);
  await waitFor('the picked file in the new page', async () => (await chips(driver)).join() === picked);

  // The folder dialog likewise, picked as soon as the program has seen the page go (most likely
  // before the new page runs, which then gets it when it first calls): the new page takes the
  // folder as its output folder and keeps it.
  await click(driver, '#view-convert [data-outdir] button');
  dialog = await dialogWindow(mainId);
  await typeInto(dialog, 'ctrl+l', { type: out });
  const logBefore = readFileSync(logFile, 'utf8').length;
  process.kill(webProcesses(app.child.pid)[0], 'SIGKILL');
  await waitFor('the program to see the page go', async () =>
    readFileSync(logFile, 'utf8').slice(logBefore).includes('the page is reloaded'), 20000);
  await x('xdotool', 'key', 'Return');
  await dialogClosed(dialog);
  await waitFor('the page to answer again', async () => {
    const answer = await driver.invoke('app_version', {}).catch(async () => {
      await driver.reattach().catch(() => {});
      return null;
    });
    return answer && answer.ok;
  });
  await waitFor('the picked folder in the new page', async () => (await outDirShown(driver)) === out);
  assert.equal(await driver.execute(`return localStorage.getItem('vqx-outdir');`), out);
});
