// The program with the keyboard alone, in its own window under a window manager: real key
// presses choose the tool, add files through the drop box and the file dialog, start the job
// and answer the close dialog, which keeps the keyboard to itself. The driver only looks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  requestClose, waitFor, x, home, windowState, dialogClosed, dialogWindow, waitForKeyboard,
} from './harness.mjs';
import { shot } from './pixels.mjs';
import { FOCUSED, focusLog, keyLog, key, press, tabTo, keyboardWindow } from './keys.mjs';


test('a whole job with the keyboard alone, and a close dialog that keeps the keyboard', async (t) => {
  const { driver, id } = await keyboardWindow(t);
  const pics = path.join(home, 'pics');
  mkdirSync(pics);
  const sources = ['one.png', 'two.png'].map((name) => path.join(pics, name));
  execFileSync('convert', ['-size', '64x48', 'gradient:red-blue', sources[0]]);
  execFileSync('convert', ['-size', '40x30', 'xc:green', sources[1]]);

  // From the page's start: the first Tab lands on the navigation, the second on 格式转换.
  await press(driver, 'Tab');
  assert.equal(await driver.execute(FOCUSED), 'nav:home');
  await press(driver, 'Tab');
  await shot(driver, id, 'keyboard-nav.png');
  await press(driver, 'Return');
  assert.equal(await driver.execute(`return document.querySelector('section.view.active').id;`), 'view-convert');

  // The drop box opens the file dialog; a path typed there adds the file. Twice. The dialog's
  // keys go out once the window manager has given it the keyboard, the page's once it is back.
  await tabTo(driver, 'drop');
  await shot(driver, id, 'keyboard-drop.png');
  for (const source of sources) {
    await key('Return');
    const dialog = await dialogWindow(id);
    await waitForKeyboard(dialog, 'the dialog to have the keyboard');
    await key('ctrl+l');
    await x('xdotool', 'type', '--delay', '20', source);
    await key('Return');
    await dialogClosed(dialog);
    await waitForKeyboard(id, 'the window to have the focus again');
  }
  await waitFor('both files in the list', async () => (await driver.execute(
    `return [...document.querySelectorAll('#view-convert .chip .fn')].map((e) => e.textContent).join();`)) === 'one.png,two.png');
  assert.equal(await driver.execute(FOCUSED), 'drop');

  // Start, and read the result.
  await tabTo(driver, 'button:开始转换');
  await shot(driver, id, 'keyboard-start.png');
  await press(driver, 'Return');
  const names = await waitFor('the result', async () => driver.execute(
    `const badge = document.querySelector('#view-convert .ok-badge');
     return badge && [badge.textContent, ...[...document.querySelectorAll('#view-convert .result-item .fn')].map((e) => e.textContent)];`));
  assert.deepEqual(names, ['✓ 完成，共 2 个输出', 'one.jpg', 'two.jpg']);
  for (const name of ['one.jpg', 'two.jpg']) {
    assert.equal(execFileSync('identify', ['-format', '%m', path.join(pics, name)], { encoding: 'utf8' }), 'JPEG');
  }
  const job = await driver.invoke('current_job', {});

  // In another view, a whole round of Tab reaches only what shows: never the results, their
  // 打开 buttons or any control of the view left behind, nor the closed dialog.
  await tabTo(driver, 'nav:compress');
  await press(driver, 'Return');
  const before = (await focusLog(driver)).length;
  const keysBefore = (await keyLog(driver)).length;
  await key(...Array(45).fill('Tab'));
  // Every press is taken once the page has seen the last one released.
  await waitFor('the Tab presses', async () =>
    (await keyLog(driver)).slice(keysBefore).filter((k) => k === 'keyup:Tab').length === 45, 30000);
  const moves = (await focusLog(driver)).slice(before);
  const round = [];
  for (const move of moves) {
    if (round.length > 0 && move.name === round[0].name) break;
    round.push(move);
  }
  assert.deepEqual(round.filter((m) => !m.shown).map((m) => m.name), []);
  assert.ok(round.length >= 20, JSON.stringify(round));
  await tabTo(driver, 'nav:convert');
  await press(driver, 'Return');

  // The close dialog takes the focus and keeps it: however often Shift+Tab is pressed, the focus
  // stays in it and Enter answers it (the tray choice; without a tray the window is minimized).
  // Nothing behind it starts.
  await tabTo(driver, 'button:开始转换');
  await shot(driver, id, 'keyboard-result.png');
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
  assert.equal(await driver.execute(FOCUSED), 'input:tray');
  assert.deepEqual(await driver.execute(
    `return [...document.body.children].map((e) => e.tagName + ':' + e.inert);`),
    ['ASIDE:true', 'MAIN:true', 'DIV:false', 'SCRIPT:false']);
  assert.equal(await driver.execute(
    `return document.querySelector('.closeask-opt input[value="tray"]').closest('.closeask-opt').querySelector('.opt-note').textContent;`),
    '当前桌面没有系统托盘：窗口将最小化，任务继续进行');
  await press(driver, 'Tab');
  await shot(driver, id, 'keyboard-close-dialog.png');
  await press(driver, 'shift+Tab');
  const stops = [];
  for (let i = 0; i < 9; i += 1) {
    await press(driver, 'shift+Tab');
    stops.push(await driver.execute(FOCUSED));
  }
  // No tray here: no choice is remembered, so the tick box is not offered.
  assert.deepEqual(stops, ['#closeask-cancel', '#closeask-ok', 'input:tray', '#closeask-cancel',
    '#closeask-ok', 'input:tray', '#closeask-cancel', '#closeask-ok', 'input:tray']);
  // Enter takes the window away: the page may never see the key released.
  await press(driver, 'shift+Tab');
  await key('Return');
  await waitFor('the window to minimize', async () => (await windowState(id)) === 'Iconic');
  assert.equal(await driver.execute(
    `return document.getElementById('closeask-overlay').classList.contains('hidden');`), true);
  assert.deepEqual(await driver.invoke('current_job', {}), job);
  assert.equal(existsSync(path.join(pics, 'one-2.jpg')), false);

  // Back on screen, the focus is where it was and the page answers the keyboard again.
  assert.equal(await driver.execute(FOCUSED), 'button:开始转换');
  await x('xdotool', 'windowactivate', '--sync', id);
  await press(driver, 'shift+Tab');
  assert.equal(await driver.execute(`return document.activeElement.textContent;`), '选择目录…');
});
