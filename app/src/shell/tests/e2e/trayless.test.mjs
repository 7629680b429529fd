// A desktop without a system tray (no StatusNotifier host, no XEmbed tray) under a window manager:
// the tray behaviour minimizes the window instead of losing it, and hides it again once a tray
// host is there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  launch, waitForMainWindow, requestClose, waitFor, configDir, logFile, startTrayer,
  waitForTrayIcon, startWindowManager, windowState, listedWindows, stopChild,
} from './harness.mjs';

const file = path.join(configDir, 'close-behavior.json');
const notice = /\]\[INFO\] no system tray is available: the window is minimized instead of hidden$/gm;
const notices = () => (readFileSync(logFile, 'utf8').match(notice) || []).length;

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

test('no tray: a close in the tray behaviour minimizes; with a tray it hides again', async (t) => {
  const wm = await startWindowManager();
  t.after(() => stopChild(wm));
  mkdirSync(configDir, { recursive: true });
  writeFileSync(file, '{"action":"tray"}');
  const app = launch();
  t.after(() => app.stop());
  const id = await waitForMainWindow();
  await waitFor('the window to be managed', () => shown(id));

  // No tray: the close button minimizes, the log says why once, and a second launch raises it.
  await requestClose(id);
  await waitFor('the window to minimize', () => minimized(id));
  assert.equal(notices(), 1);
  await secondLaunchRaises(id);
  await requestClose(id);
  await waitFor('the window to minimize again', () => minimized(id));
  assert.equal(notices(), 1);
  await secondLaunchRaises(id);

  // A tray host appears: the icon goes into it and the tray behaviour hides the window again.
  const trayer = startTrayer();
  t.after(() => stopChild(trayer));
  await waitForTrayIcon();
  await requestClose(id);
  await waitFor('the window to hide', () => hidden(id));

  // The tray host goes away with the window in it: the window comes back, minimized.
  trayer.kill();
  await waitFor('the window to come back minimized', () => minimized(id));
  await secondLaunchRaises(id);

  // The remembered choice never changed.
  assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
  assert.equal(app.child.exitCode, null);
});
