// A desktop without a system tray (no StatusNotifier host, no XEmbed tray) under a window manager:
// a remembered tray choice is not applied there, since only the tray brings a hidden window back
// and only its menu changes the choice again. The close button asks instead; the dialog's tray
// choice minimizes the window, and no choice is remembered. With a tray host the remembered choice
// hides the window again, and a host that goes away gives the window back minimized.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  launch, waitForMainWindow, requestClose, waitFor, configDir, logFile, startTrayer,
  waitForTrayIcon, startWindowManager, windowState, listedWindows, stopChild, x, readText,
  launchWithDriver
} from './harness.mjs';

const file = path.join(configDir, 'close-behavior.json');
const notice = /\]\[INFO\] no system tray is available: the window is minimized instead of hidden$/gm;
const notices = () => (readText(logFile) || '').match(notice)?.length ?? 0;

// Minimized and still in the desktop's window list, or shown, or hidden (out of the list).
const minimized = async (id) =>
  (await windowState(id)) === 'Iconic' && (await listedWindows()).includes(Number(id));
const shown = async (id) => (await windowState(id)) === 'Normal';
const hidden = async (id) =>
  (await windowState(id)) !== 'Normal' && !(await listedWindows()).includes(Number(id));

async function secondLaunchRaises(id) {
  const second = launch();
  await waitFor('the second launch to end', async () => second.child.exitCode !== null);
  assert.equal(second.child.exitCode, 0);
  await waitFor('the window to come back', () => shown(id));
}

// Brought back from the desktop's window list, as a task bar does.
async function activate(id) {
  await x('xdotool', 'windowactivate', id);
  await waitFor('the window to come back', () => shown(id));
}

const dialogOpen = (driver) => driver.execute(
  `return !document.getElementById('closeask-overlay').classList.contains('hidden');`);

test('no tray: a remembered tray choice asks again, minimizes and is never remembered anew', async (t) => {
  const wm = await startWindowManager();
  t.after(() => stopChild(wm));
  mkdirSync(configDir, { recursive: true });
  writeFileSync(file, '{"action":"tray"}');
  const { app, id, driver } = await launchWithDriver(t);
  await waitFor('the window to be managed', () => shown(id));
  await driver.record(['close-ask']);
  const asked = async () => (await driver.recorded()).length;

  // The close button asks, and the window stays. The dialog says the window will be minimized,
  // offers no remembering and promises no tray menu.
  for (let round = 1; round <= 2; round += 1) {
    await requestClose(id);
    await waitFor('the close dialog', () => dialogOpen(driver));
    assert.equal(await asked(), round);
    assert.equal(await shown(id), true);
    const dialog = await driver.execute(
      `const d = document.querySelector('.closeask');
       return { text: d.innerText, remember: document.getElementById('closeask-remember').getClientRects().length > 0 };`);
    assert.match(dialog.text, /当前桌面没有系统托盘：窗口将最小化，任务继续进行/);
    assert.match(dialog.text, /当前桌面没有系统托盘，选择不会被记住，下次关闭时仍会询问/);
    assert.doesNotMatch(dialog.text, /托盘菜单/);
    assert.equal(dialog.remember, false);
    // Even a tick left in the hidden box is not sent: 确定 minimizes, nothing is remembered.
    await driver.execute(`document.getElementById('closeask-remember').checked = true;
                          document.getElementById('closeask-ok').click();`);
    await waitFor('the window to minimize', () => minimized(id));
    assert.equal(notices(), 1);
    assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
    await activate(id);
  }

  // A page that asks to remember anyway is not followed: there is nothing to undo it with.
  assert.deepEqual(await driver.invoke('resolve_close', { action: 'tray', remember: true }), { ok: { ok: true } });
  await waitFor('the window to minimize', () => minimized(id));
  assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
  assert.deepEqual(await driver.invoke('get_close_action', {}), { ok: { action: 'tray' } });
  await activate(id);

  // A tray host appears: the remembered choice applies again and hides the window, unasked.
  const trayer = startTrayer();
  t.after(() => stopChild(trayer));
  await waitForTrayIcon();
  await requestClose(id);
  await waitFor('the window to hide', () => hidden(id));
  assert.equal(await asked(), 2);

  // The tray host goes away with the window in it: the window comes back, minimized.
  trayer.kill();
  await waitFor('the window to come back minimized', () => minimized(id));
  await activate(id);
  assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
  assert.equal(app.child.exitCode, null);
});

test('a tray host that comes and goes: the window hides in it, then comes back minimized', async (t) => {
  const wm = await startWindowManager();
  t.after(() => stopChild(wm));
  mkdirSync(configDir, { recursive: true });
  writeFileSync(file, '{"action":"tray"}');
  const trayer = startTrayer();
  t.after(() => stopChild(trayer));
  const noticed = notices(); // the log goes on from the test before
  const app = launch();
  t.after(() => app.stop());
  const id = await waitForMainWindow();
  await waitForTrayIcon();
  await waitFor('the window to be managed', () => shown(id));

  await requestClose(id);
  await waitFor('the window to hide', () => hidden(id));
  await secondLaunchRaises(id);
  await requestClose(id);
  await waitFor('the window to hide again', () => hidden(id));

  // The tray host goes away with the window in it: the window comes back minimized, the log says
  // why once, and a second launch raises it.
  trayer.kill();
  await waitFor('the window to come back minimized', () => minimized(id));
  assert.equal(notices() - noticed, 1);
  await secondLaunchRaises(id);
  assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
  assert.equal(app.child.exitCode, null);
});
