// Small things of the page's look, judged in the program's own window: the home cards' notes stay
// inside their cards at every window size, the watermark view's position row keeps the rows'
// spacing, and the close dialog's tray choice says what it will do with and without a tray. The
// captures stay in PIXMARL_SHOT_DIR (default /tmp/pixmarl-window-shots) for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Driver, waitForMainWindow, requestClose, waitFor, x, startTrayer, waitForTrayIcon, stopChild,
} from './harness.mjs';
import { captureWindow, readPicture, distance, shotDir } from './pixels.mjs';

const FRAME = `const done = arguments[arguments.length - 1];
               requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`;

// Each card's box and inner right edge, and the boxes of its note's text lines.
const CARDS = `return [...document.querySelectorAll('.home-card')].map((card) => {
  const s = getComputedStyle(card);
  const r = card.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(card.querySelector('.note'));
  const lines = [...range.getClientRects()].map((l) => ({ left: l.left, right: l.right, top: l.top, bottom: l.bottom }));
  return {
    name: card.dataset.goto,
    box: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
    innerLeft: r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft),
    innerRight: r.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight),
    lines,
  };
});`;

// The page's own picture of itself, whatever part of the window the screen shows.
async function pagePicture(driver, file) {
  const png = await driver.request('GET', `/session/${driver.session}/screenshot`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  return readPicture(file);
}

const PANEL = [0x12, 0x19, 0x24];
const BORDER = [0x1d, 0x27, 0x35];
const BACKGROUND = [0x0b, 0x0f, 0x14];

// Text pixels right of a card's content, in its padding, its border or beyond it, along the rows
// of its note.
function inkBeside(picture, card) {
  const rows = card.lines.length ? card.lines : [];
  const top = Math.floor(Math.min(...rows.map((l) => l.top)));
  const bottom = Math.ceil(Math.max(...rows.map((l) => l.bottom)));
  const strip = picture.pixels({ x: Math.ceil(card.innerRight) + 1, y: top, width: card.box.right - card.innerRight + 4, height: bottom - top });
  return strip.filter((p) => [PANEL, BORDER, BACKGROUND].every((c) => distance(p, c) > 24)).length;
}

test('the home cards\' notes stay inside their cards from 960 px up to 1920×1080', async (t) => {
  mkdirSync(shotDir, { recursive: true });
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  await x('xdotool', 'mousemove', '1279', '799');
  const faults = [];
  for (const [width, height] of [[960, 700], [1100, 760], [1280, 800], [1600, 900], [1920, 1080]]) {
    // A window larger than the screen is fine for the page, which draws its picture itself.
    await x('xdotool', 'windowsize', id, String(width), String(height));
    await waitFor(`the page at ${width}×${height}`, async () =>
      (await driver.execute('return [innerWidth, innerHeight];')).join() === [width, height].join());
    await driver.executeAsync(FRAME);
    const picture = await pagePicture(driver, path.join(shotDir, `home-${width}x${height}.png`));
    for (const card of await driver.execute(CARDS)) {
      const where = `${width}×${height} ${card.name}`;
      for (const line of card.lines) {
        if (line.right > card.innerRight + 0.5 || line.left < card.innerLeft - 0.5) {
          faults.push(`${where}: a note line runs from ${line.left} to ${line.right}, the card's inside from ${card.innerLeft} to ${card.innerRight}`);
        }
      }
      const ink = inkBeside(picture, card);
      if (ink > 0) faults.push(`${where}: ${ink} text pixels right of the card's inside`);
    }
  }
  assert.deepEqual(faults, []);
});

test('the watermark view\'s position row sits 10 px under the row above it, as every row does', async (t) => {
  mkdirSync(shotDir, { recursive: true });
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  await driver.execute(`document.querySelector('.nav-item[data-view="watermark"]').click();`);
  const gaps = () => driver.execute(
    `const rows = [...document.querySelectorAll('#view-watermark .card .row')].filter((r) => r.getClientRects().length);
     const out = [];
     for (let i = 1; i < rows.length; i += 1) {
       out.push(Math.round(rows[i].getBoundingClientRect().top - rows[i - 1].getBoundingClientRect().bottom));
     }
     return out;`);
  assert.deepEqual(await gaps(), [10, 10]);
  await driver.executeAsync(FRAME);
  await captureWindow(id, path.join(shotDir, 'watermark-text-rows.png'));
  await driver.execute(`document.querySelector('[data-wm-tab="logo"]').click();`);
  assert.deepEqual(await gaps(), [10, 10]);
  await driver.executeAsync(FRAME);
  await captureWindow(id, path.join(shotDir, 'watermark-logo-rows.png'));
});

test('the close dialog\'s tray choice says what it does, with a tray and without one', async (t) => {
  mkdirSync(shotDir, { recursive: true });
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  const note = () => driver.execute(
    `return document.querySelector('.closeask-opt input[value="tray"]').closest('.closeask-opt').querySelector('.opt-note').textContent;`);
  const ask = async (shot) => {
    await requestClose(id);
    await waitFor('the close dialog', async () => driver.execute(
      `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
    await driver.executeAsync(FRAME);
    await captureWindow(id, path.join(shotDir, shot));
    const text = await note();
    await driver.execute(`document.getElementById('closeask-cancel').click();`);
    await waitFor('the dialog to close', async () => driver.execute(
      `return document.getElementById('closeask-overlay').classList.contains('hidden');`));
    return text;
  };

  assert.equal(await ask('close-dialog-no-tray.png'), '当前桌面没有系统托盘：窗口将最小化，任务继续进行');

  const trayer = startTrayer();
  t.after(() => stopChild(trayer));
  await waitForTrayIcon();
  assert.equal(await ask('close-dialog-tray.png'), '窗口收进系统托盘，任务继续进行；可随时从托盘打开或退出');
});
