// The keyboard in the program's window, for the end-to-end tests: real key presses (xdotool),
// what has the page's focus, read by the driver without acting, and the focus rings the window
// shows.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  Driver, x, sleep, waitFor, waitForMainWindow, startWindowManager, stopChild,
} from './harness.mjs';
import { captureWindow, focusRing, shotDir } from './pixels.mjs';

// What has the page's focus: a short name.
export const FOCUSED = `const a = document.activeElement;
  if (!a || a === document.body) return null;
  if (a.dataset.view) return 'nav:' + a.dataset.view;
  if (a.classList.contains('drop')) return 'drop';
  if (a.hasAttribute('data-results')) return 'results:' + a.closest('section').id.slice('view-'.length);
  if (a.id) return '#' + a.id;
  return a.tagName.toLowerCase() + ':' + (a.type === 'radio' ? a.value : a.textContent.trim());`;

// Notes, in the page, every element that takes the focus (window.__focusLog): what a key press
// did is read once, whatever its number.
export const LOG_FOCUS = `window.__focusLog = [];
  document.addEventListener('focusin', () => {
    const a = document.activeElement;
    window.__focusLog.push({
      name: (() => { ${FOCUSED} })(),
      shown: a.getClientRects().length > 0 && !a.closest('section.view:not(.active), .hidden, [hidden]'),
    });
  }, true);`;

export const focusLog = (driver) => driver.execute('return window.__focusLog;');

export async function press(...keys) {
  for (const key of keys) {
    await x('xdotool', 'key', '--clearmodifiers', key);
    await sleep(150);
  }
}

// Presses Tab (or `key`, such as shift+Tab) until `name` has the focus (at most `most` times),
// each time once the focus has moved.
export async function tabTo(driver, name, most = 40, key = 'Tab') {
  let seen = (await focusLog(driver)).length;
  for (let i = 0; i < most; i += 1) {
    await x('xdotool', 'key', '--clearmodifiers', key);
    const log = await waitFor('the focus to move', async () => {
      const now = await focusLog(driver);
      return now.length > seen && now;
    }, 10000);
    seen = log.length;
    if (log[log.length - 1].name === name) return;
  }
  throw new Error('Tab never reached ' + name);
}

// Gives the window the keyboard and starts the focus log.
export async function takeKeyboard(driver, id) {
  await x('xdotool', 'windowactivate', '--sync', id);
  await waitFor('the window to have the focus', async () =>
    (await x('xdotool', 'getactivewindow').catch(() => '')).trim() === id);
  await driver.execute(LOG_FOCUS);
}

const FRAME = `const done = arguments[arguments.length - 1];
               requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`;

const BOX = `const r = document.querySelector(arguments[0]).getBoundingClientRect();
             return { x: r.left, y: r.top, width: r.width, height: r.height };`;

// The program under a window manager, at its first size, with the keyboard.
export async function keyboardWindow(t) {
  const wm = await startWindowManager();
  t.after(() => stopChild(wm));
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  mkdirSync(shotDir, { recursive: true });
  await waitFor('the window at 960×700', async () =>
    (await driver.execute('return [innerWidth, innerHeight];')).join() === '960,700');
  await takeKeyboard(driver, id);
  return { driver, id };
}

// A picture of the window once the page has drawn, and the faults of the ring around each
// selector's element in it.
export async function rings(driver, id, shot, ...selectors) {
  await driver.executeAsync(FRAME);
  const picture = await captureWindow(id, path.join(shotDir, shot));
  const faults = [];
  for (const selector of selectors) faults.push(focusRing(picture, await driver.execute(BOX, [selector])));
  return faults;
}

// Files dropped on the window, as the shell hands them to the page.
export function drop(driver, paths) {
  return driver.execute(
    `window.__PIXMARL_DELIVER__('drag-drop', JSON.stringify({ paths: arguments[0] }), '{}');`, [paths]);
}
