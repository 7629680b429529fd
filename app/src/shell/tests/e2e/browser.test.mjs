// The window is the program's, not a browser's: no web-view menu anywhere (a text field keeps its
// edits, in Chinese), and no key, mouse button, menu, drop or script reloads the page or takes the
// window elsewhere. Real key presses and clicks in the program's own window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  requestClose, waitFor, x, home, startWindowManager, stopChild, popupMenus, reloadPage,
  exitWithin, launchWithDriver, dragOnto,
} from './harness.mjs';
import { captureWindow, shotDir } from './pixels.mjs';
import { LOG_KEYS, keyLog, key, press, takeKeyboard } from './keys.mjs';

// The program with a driver attached to it, in front under a window manager, with the keyboard.
async function program(t) {
  const wm = await startWindowManager();
  t.after(() => stopChild(wm));
  const { app, id, driver } = await launchWithDriver(t);
  await takeKeyboard(driver, id);
  return { app, id, driver };
}

// Counts, in the page, the menu requests it has seen (window.__menuRequests). Each is counted
// once a page call made after it has been answered: the shell handles what the page sends in
// order, so by then it has decided on the menu of that request.
const COUNT_MENU_REQUESTS = `window.__menuRequests = 0;
  document.addEventListener('contextmenu', () => setTimeout(() =>
    window.__PIXMARL__.invoke('app_version', {}).then(() => { window.__menuRequests += 1; })), true);`;

// Waits until the page has seen `count` menu requests and resolves to the menus shown then. The
// toolkit has the X server give a menu the keyboard before it shows it: had the shell shown one
// for the request, a key sent after its decision would go to the menu. A key that reaches the
// page instead proves no menu is up (Shift alone, which does nothing there).
async function menusAfter(driver, count) {
  await waitFor('the menu request', async () =>
    (await driver.execute('return window.__menuRequests;')) >= count);
  const before = (await keyLog(driver)).length;
  await key('shift');
  await waitFor('the page to take a key, or a menu', async () =>
    (await keyLog(driver)).slice(before).includes('keyup:Shift') || (await popupMenus()).length > 0);
  return popupMenus();
}

// A mark in the page that a reload or another document would not have, and that notes a load
// the page is told to make way for (its beforeunload comes once the shell has let the load go
// ahead).
const mark = (driver) => driver.execute(`window.__sameDocument = true;
  addEventListener('beforeunload', () => { window.__leaving = true; });`);
const marked = (driver) => driver.execute(
  'return window.__sameDocument === true && window.__leaving === undefined;');

// Resolves once the shell has decided on every navigation the page asked for so far: a page
// call made in a later task than any navigation the page put off (those come first in its timer
// queue) is answered after the shell has answered them, and the page learns of a load let through
// before it learns the call's answer.
const navigationsDecided = (driver) => driver.executeAsync(
  `const done = arguments[arguments.length - 1];
   setTimeout(() => window.__PIXMARL__.invoke('app_version', {}).then(done, done));`);

test('no web-view menu over the page, by the right button, Shift+F10 or the Menu key', async (t) => {
  const { id, driver } = await program(t);
  await driver.execute(COUNT_MENU_REQUESTS);
  await mark(driver);
  let requests = 0;

  // Over the page: a card of the home view, a navigation entry, a button.
  await x('xdotool', 'mousemove', '--window', id, '600', '400');
  await x('xdotool', 'click', '3');
  assert.deepEqual(await menusAfter(driver, ++requests), []);
  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').focus();`);
  await key('shift+F10');
  assert.deepEqual(await menusAfter(driver, ++requests), []);
  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').click();
                        document.querySelector('#view-convert [data-start]').focus();`);
  await key('Menu');
  assert.deepEqual(await menusAfter(driver, ++requests), []);
  // Up and Enter, which would choose a menu's last item (Reload), act on the page instead.
  await press(driver, 'Up', 'Return');
  await navigationsDecided(driver);
  assert.equal(await marked(driver), true);
});

test('a text field keeps cut, copy, paste, delete and select all, in Chinese, by the keyboard', async (t) => {
  const { id, driver } = await program(t);
  await driver.execute(COUNT_MENU_REQUESTS);
  await driver.execute(`document.querySelector('.nav-item[data-view="qrcode"]').click();
    const q = document.getElementById('qr-texts'); q.value = 'hello'; q.focus(); q.select();`);
  await press(driver, 'ctrl+c');
  const field = () => driver.execute(`const q = document.getElementById('qr-texts');
    return [q.value, q.selectionStart, q.selectionEnd];`);
  const menuShown = async () => waitFor('the menu', async () => (await popupMenus()).length === 1);
  const menuGone = async () => waitFor('the menu to close', async () => (await popupMenus()).length === 0);

  // Nothing selected: cut, copy and delete are off, so the first item Down reaches is 粘贴.
  await driver.execute(`const q = document.getElementById('qr-texts'); q.value = 'ab';
                        q.setSelectionRange(2, 2);`);
  // The menu's keys go to it once it is up: the toolkit has taken the keyboard before it shows.
  await key('Menu');
  await menuShown();
  mkdirSync(shotDir, { recursive: true });
  await captureWindow(id, path.join(shotDir, 'text-field-menu.png'));
  await key('Down', 'Return');
  await menuGone();
  await waitFor('the paste', async () => (await field())[0] === 'abhello');

  // With a selection, Down reaches 剪切 first; the last item, 全选, selects everything.
  await driver.execute(`document.getElementById('qr-texts').setSelectionRange(0, 2);`);
  await key('Menu');
  await menuShown();
  await key('Down', 'Return');
  await menuGone();
  await waitFor('the cut', async () => (await field())[0] === 'hello');
  await key('Menu');
  await menuShown();
  await key('Up', 'Return');
  await menuGone();
  assert.deepEqual(await field(), ['hello', 0, 5]);
  // The right button over a field shows the same menu.
  const box = await driver.execute(`const r = document.getElementById('qr-texts').getBoundingClientRect();
    return [Math.round(r.x + 20), Math.round(r.y + 10)];`);
  await x('xdotool', 'mousemove', '--window', id, String(box[0]), String(box[1]));
  await x('xdotool', 'click', '3');
  await menuShown();
  await key('Escape');
  await menuGone();
});

test('no menu over the close dialog: Shift+F10, Down and Enter answer the dialog itself', async (t) => {
  const { app, id, driver } = await program(t);
  await driver.execute(COUNT_MENU_REQUESTS);
  await mark(driver);
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
  // The right button, the Menu key and Shift+F10 on its chosen option, 最小化到系统托盘.
  const box = await driver.execute(`const r = document.querySelector('input[name=closeask]:checked')
    .getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
  await x('xdotool', 'mousemove', '--window', id, String(box[0]), String(box[1]));
  await x('xdotool', 'click', '3');
  assert.deepEqual(await menusAfter(driver, 1), []);
  await key('Menu');
  assert.deepEqual(await menusAfter(driver, 2), []);
  await key('shift+F10');
  assert.deepEqual(await menusAfter(driver, 3), []);
  await navigationsDecided(driver);
  assert.equal(await marked(driver), true);
  // Down moves the choice to 退出 and Enter confirms it: the dialog is answered and the program
  // ends (a menu would have taken the keys, and its one item then, Reload, emptied the page).
  // The program may end before the page sees Enter released.
  assert.equal(await driver.execute('return document.activeElement.value;'), 'tray');
  await press(driver, 'Down');
  assert.equal(await driver.execute('return document.activeElement.value;'), 'quit');
  await key('Return');
  assert.equal(await exitWithin(app, 45000), 0);
});

test('no key, mouse button or script reloads the page or goes back or forward', async (t) => {
  const { app, id, driver } = await program(t);
  // The program's own fresh page after its web process died is let through, and it leaves a
  // page behind it in the history.
  await reloadPage(app, driver);
  assert.equal(await driver.execute('return history.length;'), 2);
  await driver.execute(LOG_KEYS);
  await mark(driver);
  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').focus();`);
  // Each key is pressed once the page has taken the one before.
  await press(driver, 'F5', 'ctrl+r', 'ctrl+shift+r', 'shift+F5', 'ctrl+F5', 'alt+Left', 'alt+Right',
              'alt+Home', 'BackSpace', 'XF86Back', 'XF86Forward', 'XF86Reload');
  // The mouse's back and forward buttons, then a move: the page sees the move after the clicks.
  await driver.execute(`addEventListener('mousemove', (e) => setTimeout(() => {
    window.__pointer = e.clientX + ',' + e.clientY; }));`);
  await x('xdotool', 'mousemove', '--window', id, '600', '400');
  for (const button of ['8', '9']) await x('xdotool', 'click', button);
  await x('xdotool', 'mousemove', '--window', id, '620', '420');
  await waitFor('the page to see the pointer after the clicks', async () =>
    (await driver.execute('return window.__pointer;')) === '620,420');
  // Scripts too (whatever they asked for, the shell has answered by navigationsDecided).
  for (const attempt of ['history.back()', 'history.go(-1)', 'location.reload()',
                         `location.href = 'pixmarl://app/index.html'`,
                         `location.assign('pixmarl://app/index.html?again')`]) {
    await driver.executeAsync(`const done = arguments[arguments.length - 1];
      ${attempt};
      window.__PIXMARL__.invoke('app_version', {}).then(done, done);`);
  }
  await navigationsDecided(driver);
  assert.equal(await marked(driver), true);
  assert.equal(await driver.execute('return location.href;'), 'pixmarl://app/index.html');
  assert.equal(app.child.exitCode, null);
});

test('a dropped link leaves the page where it is; a dropped file still reaches it', async (t) => {
  const { driver } = await program(t);
  const image = path.join(home, 'dropped.png');
  writeFileSync(image, Buffer.from(
    '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c6360f8cf000000030101001800dd8db40000000049454e44ae426082', 'hex'));
  await driver.record(['drag-drop']);
  await mark(driver);
  // Onto the home view, where no drop box takes the drop: WebKit would open what is dropped.
  for (const uri of ['https://example.com/', image]) {
    await dragOnto(t, [uri], 16);
  }
  await waitFor('the file', async () => (await driver.recorded()).length > 0);
  assert.deepEqual(await driver.recorded(), [{ name: 'drag-drop', payload: { paths: [image] } }]);
  await navigationsDecided(driver);
  assert.equal(await marked(driver), true);
  assert.equal(await driver.execute('return location.href;'), 'pixmarl://app/index.html');
});
