// The tray icon under an XEmbed tray (trayer): clicks, the menu, its check items and quitting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  launch, exitWithin, waitForMainWindow, mainWindows, requestClose, waitFor, x, configDir,
  stopChild, popupMenus,
} from './harness.mjs';

const file = path.join(configDir, 'close-behavior.json');

// The centre of the program's icon in the tray, from the window tree, once it is on screen.
async function trayIconCentre() {
  return waitFor('the tray icon', async () => {
    const tree = await x('xwininfo', '-root', '-tree');
    const inPanel = tree.split('"panel": ("panel" "trayer")')[1];
    const icon = inPanel && inPanel.match(/(0x[0-9a-f]+) "Toolvane Pixmarl": \("pixmarl" "Pixmarl"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
    if (!icon || !(await x('xwininfo', '-id', icon[1])).includes('Map State: IsViewable')) return null;
    const [w, h, ax, ay] = icon.slice(2).map(Number);
    return { x: ax + Math.floor(w / 2), y: ay + Math.floor(h / 2) };
  });
}

// The pointer is over the icon before the button goes down: xdotool returns once the X server
// has moved it.
async function click(at, button) {
  await x('xdotool', 'mousemove', String(at.x), String(at.y));
  await x('xdotool', 'click', String(button));
}

const menuShown = () => waitFor('the menu', async () => (await popupMenus()).length === 1);
const menuGone = () => waitFor('the menu to close', async () => (await popupMenus()).length === 0);

// Opens the menu with the right button. The toolkit takes the keyboard for a menu before it
// shows it: keys sent once it is on screen go to it, in order.
async function openMenu(at) {
  await menuGone();
  await click(at, 3);
  await menuShown();
}

// Opens the menu and walks it with the keyboard.
async function chooseFromMenu(at, keys) {
  await openMenu(at);
  for (const key of keys) await x('xdotool', 'key', key);
}

const isShown = async () => (await mainWindows()).length === 1;
const isHidden = async () => (await mainWindows()).length === 0;

test('tray: clicks, menu items and check items, quit', async (t) => {
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel',
    '--width', '64', '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'false',
    '--transparent', 'false'], { stdio: 'ignore' });
  t.after(() => stopChild(trayer));
  mkdirSync(configDir, { recursive: true });
  writeFileSync(file, '{"action":"tray"}');
  const app = launch();
  t.after(() => app.stop());
  const id = await waitForMainWindow();
  const icon = await trayIconCentre();

  // A left click brings the hidden window back.
  await requestClose(id);
  await waitFor('hidden', isHidden);
  await click(icon, 1);
  await waitFor('shown by a left click', isShown);

  // A right click opens the menu and shows nothing. Once Escape has closed the menu, the
  // program has done all the click did: it handles its events, and the X server its requests,
  // in order.
  await requestClose(id);
  await waitFor('hidden', isHidden);
  await openMenu(icon);
  await x('xdotool', 'key', 'Escape');
  await menuGone();
  assert.ok(await isHidden());

  // "显示主窗口".
  await chooseFromMenu(icon, ['Down', 'Return']);
  await waitFor('shown from the menu', isShown);

  // "关闭按钮行为" > "直接退出": saved at once.
  await chooseFromMenu(icon, ['Down', 'Down', 'Right', 'Down', 'Down', 'Return']);
  await waitFor('quit saved', async () => readFileSync(file, 'utf8') === '{"action":"quit"}');
  // "每次询问".
  await chooseFromMenu(icon, ['Down', 'Down', 'Right', 'Return']);
  await waitFor('ask saved', async () => readFileSync(file, 'utf8') === '{"action":"ask"}');
  // The same again: still ask, written again.
  writeFileSync(file, 'overwritten by the test');
  await chooseFromMenu(icon, ['Down', 'Down', 'Right', 'Return']);
  await waitFor('ask saved again', async () => readFileSync(file, 'utf8') === '{"action":"ask"}');
  // In ask the close button no longer hides the window (the page is asked). The program takes
  // the close request before the right click that comes after it, and would have hidden the
  // window before it shows the menu.
  await requestClose(id);
  await openMenu(icon);
  assert.ok(await isShown());

  // "退出": the program ends with 0 and its icon leaves the tray.
  for (const key of ['Down', 'Down', 'Down', 'Return']) await x('xdotool', 'key', key);
  assert.equal(await exitWithin(app, 45000), 0);
  const tree = await x('xwininfo', '-root', '-tree');
  assert.ok(!tree.split('"panel": ("panel" "trayer")')[1].includes('Toolvane Pixmarl'));
});
