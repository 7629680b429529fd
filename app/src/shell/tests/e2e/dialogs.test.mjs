// The file and folder dialogs: answered when they close, while the page's other calls go on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { Driver, sleep, x, home, waitFor, waitForMainWindow } from './harness.mjs';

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

// The dialog: the program's visible window that is not the main one.
async function dialogWindow(mainId) {
  return waitFor('the dialog', async () => {
    const ids = (await x('xdotool', 'search', '--onlyvisible', '--class', 'pixmarl')
      .catch(() => '')).split('\n').filter(Boolean);
    const others = [];
    for (const id of ids) {
      if (id === mainId) continue;
      const info = await x('xwininfo', '-id', id);
      if (/Width: (\d{3,})/.test(info)) others.push(id);
    }
    return others[0];
  });
}

async function typeInto(id, ...steps) {
  await x('xdotool', 'windowfocus', '--sync', id);
  for (const step of steps) {
    if (step.type) await x('xdotool', 'type', '--delay', '20', step.type);
    else await x('xdotool', 'key', step);
    await sleep(400);
  }
}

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
