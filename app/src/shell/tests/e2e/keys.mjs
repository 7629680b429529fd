// The keyboard in the program's window, for the end-to-end tests: real key presses (xdotool),
// what has the page's focus, read by the driver without acting, and the focus rings the window
// shows.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  Driver, x, waitFor, waitForMainWindow, waitForKeyboard, startWindowManager, stopChild,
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

// Notes, in the page, every key it is given, pressed and released ("keydown:Tab", "keyup:Tab"),
// once the page has done what the key does there (window.__keyLog).
export const LOG_KEYS = `window.__keyLog = [];
  for (const type of ['keydown', 'keyup']) {
    addEventListener(type, (e) => setTimeout(() => window.__keyLog.push(type + ':' + e.key)), true);
  }`;

// The page's key log; fails when the page has been replaced by one that keeps none.
export async function keyLog(driver) {
  const log = await driver.execute('return window.__keyLog;');
  if (!Array.isArray(log)) throw new Error('the page was loaded afresh: it keeps no key log');
  return log;
}

// Sends keys (xdotool names, such as shift+Tab) to whatever has the keyboard, in order, without
// waiting: for keys meant for a menu or a dialog, or that take the window away; the caller waits
// for what they do.
export async function key(...keys) {
  for (const name of keys) await x('xdotool', 'key', '--clearmodifiers', name);
}

// Presses keys in the page, each once the page has taken the one before: every key of it is
// released in the page and what it does there done (see LOG_KEYS).
export async function press(driver, ...keys) {
  for (const name of keys) {
    const before = (await keyLog(driver)).length;
    await key(name);
    await waitFor('the page to take ' + name, async () =>
      (await keyLog(driver)).slice(before).filter((k) => k.startsWith('keyup:')).length >=
        name.split('+').length);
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

// Gives the window the keyboard and starts the focus and key logs.
export async function takeKeyboard(driver, id) {
  await x('xdotool', 'windowactivate', '--sync', id);
  await waitForKeyboard(id, 'the window to have the focus');
  await driver.execute(LOG_FOCUS);
  await driver.execute(LOG_KEYS);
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
