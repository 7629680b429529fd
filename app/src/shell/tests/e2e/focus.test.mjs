// The focus is always seen in the program's own window, judged by its pixels: a radio button
// chosen with the arrow keys keeps its ring, and the EXIF table is a region that takes the focus
// and scrolls with the keys. The captures stay in PIXMARL_SHOT_DIR (default
// /tmp/pixmarl-window-shots) for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { requestClose, waitFor, home } from './harness.mjs';
import { FOCUSED, key, press, tabTo, keyboardWindow, rings, drop } from './keys.mjs';

test('a radio button chosen with the arrow keys keeps its focus ring', async (t) => {
  const { driver, id } = await keyboardWindow(t);
  const groups = [
    { view: 'stitch', name: 'st-dir', from: 'vertical', to: 'horizontal' },
    { view: 'pdf', name: 'pdf-mode', from: 'a4', to: 'native' },
  ];
  for (const { view, name, from, to } of groups) {
    await tabTo(driver, 'nav:' + view, 80);
    await press(driver, 'Return');
    await tabTo(driver, 'input:' + from);
    const radio = (value) => `input[name="${name}"][value="${value}"]`;
    assert.deepEqual(await rings(driver, id, `focus-${view}-tab.png`, radio(from)), [[]]);
    await press(driver, 'Right');
    assert.equal(await driver.execute(FOCUSED), 'input:' + to);
    assert.equal(await driver.execute(`return document.querySelector(arguments[0] + ':checked') !== null;`,
      [radio(to)]), true);
    // The chosen one shows the ring; the one left has none (the judge tells them apart).
    const [chosen, left] = await rings(driver, id, `focus-${view}-arrow.png`, radio(to), radio(from));
    assert.deepEqual(chosen, []);
    assert.equal(left.length, 4);
  }

  // The close dialog's options: the dialog gives the chosen one the focus, the arrows move it.
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
  assert.equal(await driver.execute(FOCUSED), 'input:tray');
  const option = (value) => `input[name="closeask"][value="${value}"]`;
  await press(driver, 'Down');
  assert.equal(await driver.execute(FOCUSED), 'input:quit');
  assert.deepEqual(await rings(driver, id, 'focus-close-dialog-arrow.png', option('quit')), [[]]);
  await press(driver, 'Up');
  assert.equal(await driver.execute(FOCUSED), 'input:tray');
  assert.deepEqual(await rings(driver, id, 'focus-close-dialog-arrow-back.png', option('tray')), [[]]);
  // Escape answers the dialog with the tray choice, which takes the window away: the page may
  // never see the key released.
  await key('Escape');
  await waitFor('the close dialog to close', async () => driver.execute(
    `return document.getElementById('closeask-overlay').classList.contains('hidden');`));
});

test('the EXIF table is a named region that takes the focus and scrolls with the keys', async (t) => {
  const { driver, id } = await keyboardWindow(t);
  const photo = path.join(home, 'photo.jpg');
  execFileSync('convert', ['-size', '64x48', 'gradient:orange-purple', photo]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Pixmarl', '-Model=Test Camera 1',
    '-Artist=Someone', '-Copyright=Nobody', '-ImageDescription=A picture with many fields',
    '-Software=Pixmarl tests', '-ModifyDate=2024:05:06 07:08:09', '-DateTimeOriginal=2024:05:06 07:08:09',
    '-CreateDate=2024:05:06 07:08:09', '-ExposureTime=1/200', '-FNumber=5.6', '-ISO=400',
    '-FocalLength=35', '-LensModel=Test Lens', '-ExposureProgram=Manual', '-MeteringMode=Spot',
    '-Flash=Off, Did not fire', '-WhiteBalance=Manual', '-ExposureCompensation=-1', '-Orientation#=1',
    '-XResolution=300', '-YResolution=300', '-ResolutionUnit=inches', '-GPSLatitude=31.23',
    '-GPSLatitudeRef=N', '-GPSLongitude=121.47', '-GPSLongitudeRef=E', '-GPSAltitude=12',
    '-GPSAltitudeRef=Above Sea Level', photo]);

  await tabTo(driver, 'nav:exif');
  await press(driver, 'Return');
  await drop(driver, [photo]);
  await waitFor('the table', async () => driver.execute(
    `return document.querySelectorAll('#exif-table-wrap tr').length > 20;`));
  const wrap = `const w = document.getElementById('exif-table-wrap');`;
  const scroll = () => driver.execute(`${wrap} return [w.scrollTop, w.scrollHeight - w.clientHeight];`);
  assert.deepEqual(await driver.execute(`${wrap} return [w.getAttribute('role'), w.getAttribute('aria-label')];`),
    ['region', 'EXIF 信息']);
  const [top, most] = await scroll();
  assert.equal(top, 0);
  assert.ok(most > 200, 'the table is taller than its box: ' + most);

  await tabTo(driver, '#exif-table-wrap');
  assert.deepEqual(await rings(driver, id, 'focus-exif-region.png', '#exif-table-wrap'), [[]]);
  await press(driver, 'Down', 'Down', 'Down');
  const afterArrows = await waitFor('the arrows to scroll', async () => {
    const [now] = await scroll();
    return now > 0 && now;
  });
  await press(driver, 'Next');
  await waitFor('Page Down to scroll further', async () => (await scroll())[0] > afterArrows + 100);
  await press(driver, 'End');
  await waitFor('End to reach the last row', async () => {
    const [now, end] = await scroll();
    return Math.abs(now - end) <= 1;
  });
  assert.deepEqual(await rings(driver, id, 'focus-exif-region-end.png', '#exif-table-wrap'), [[]]);
  await press(driver, 'Home');
  await waitFor('Home to go back to the top', async () => (await scroll())[0] === 0);
  // The keys scrolled the table, not the page.
  assert.equal(await driver.execute(FOCUSED), '#exif-table-wrap');
});
