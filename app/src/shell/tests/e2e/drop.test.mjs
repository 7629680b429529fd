// Files dropped on the window reach the page as "drag-drop" {paths}, while the page keeps the
// browser's own drop handling off (so the window never shows a dropped file instead of the page).
// Names that are not UTF-8 are named in a message, on 首页 too; the close dialog takes no drop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import { Driver, home, waitFor, waitForMainWindow, requestClose, dragOnto } from './harness.mjs';
import { shot, shotDir } from './pixels.mjs';

test('dropped files arrive as drag-drop and enter the file list', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const image = path.join(home, 'dropped.png');
  execFileSync('convert', ['-size', '12x10', 'xc:red', image]);
  const other = path.join(home, 'notes 图.txt');
  execFileSync('touch', [other]);

  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').click();`);
  await driver.record(['drag-drop']);
  await dragOnto(t, [image, other]);

  await waitFor('drag-drop', async () => (await driver.recorded()).length > 0);
  assert.deepEqual(await driver.recorded(),
    [{ name: 'drag-drop', payload: { paths: [image, other] } }]);
  // The page keeps the image (not the text file) and stays where it is.
  await waitFor('the file in the list', async () =>
    driver.execute(`return document.querySelector('#view-convert [data-files]').textContent
                      .includes('dropped.png');`));
  assert.equal(await driver.execute('return location.href;'), 'pixmarl://app/index.html');
  assert.equal(await driver.execute(`return document.querySelector('#view-convert [data-files]')
                                       .textContent.includes('notes');`), false);
});

// A file:// URI of a path given as bytes, each byte that is not plain ASCII %-escaped.
function fileUri(bytes) {
  let uri = 'file://';
  for (const b of bytes) {
    const c = String.fromCharCode(b);
    uri += /[A-Za-z0-9\/._~-]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return uri;
}

test('names that are not UTF-8 are refused with a message, never taken for another file', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const dir = path.join(home, 'names');
  mkdirSync(dir);
  const bytes = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)));
  // caf\xE9.png (Latin-1) beside a real caf\u{FFFD}.png, which is what a lossy conversion of the
  // first one's name would open; and a folder d\xE9j\xE0 holding ok2.png.
  const latin1 = bytes(dir, '/caf', [0xE9], '.png');
  const replaced = path.join(dir, 'caf\u{FFFD}.png');
  const folder = bytes(dir, '/d', [0xE9], 'j', [0xE0]);
  const inFolder = bytes(folder, '/ok2.png');
  const plain = path.join(dir, 'ok.png');
  const make = (size, target) => {
    const made = path.join(home, 'made.png');
    execFileSync('convert', ['-size', size, 'xc:green', made]);
    renameSync(made, target);
  };
  make('120x80', latin1);
  make('30x20', replaced);
  mkdirSync(folder);
  make('16x16', inFolder);
  make('10x10', plain);

  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').click();`);
  await driver.record(['drag-drop', 'paths-refused', 'op-finished']);
  await dragOnto(t, [fileUri(inFolder), fileUri(latin1), plain]);

  // The plain file arrives; the other two are named, their odd bytes written as \xHH.
  await waitFor('both drop events', async () => (await driver.recorded()).length >= 2);
  const message = `路径不是有效的 UTF-8 编码，无法使用: ${dir}/d\\xE9j\\xE0/ok2.png; ${dir}/caf\\xE9.png`;
  assert.deepEqual(await driver.recorded(), [
    { name: 'drag-drop', payload: { paths: [plain] } },
    { name: 'paths-refused', payload: { message } },
  ]);
  const listed = () => driver.execute(
    `return [...document.querySelectorAll('#view-convert .chip')].map((c) =>
              c.querySelector('.fn').textContent + ' ' + c.querySelector('.meta').textContent);`);
  await waitFor('the probed file', async () => (await listed()).some((c) => c.includes('10×10')));
  assert.deepEqual(await listed(), ['ok.png png 10×10']);
  assert.deepEqual(await driver.execute(
    `return [...document.querySelectorAll('#view-convert [data-results] .error-item')]
              .map((e) => e.textContent);`), [message]);

  // A job on the list writes beside ok.png and nowhere else: no folder named with U+FFFD.
  await driver.execute(`document.querySelector('#view-convert [data-start]').click();`);
  await waitFor('op-finished', async () =>
    (await driver.recorded()).some((e) => e.name === 'op-finished'));
  const finished = (await driver.recorded()).find((e) => e.name === 'op-finished').payload;
  assert.equal(finished.ok, true);
  assert.deepEqual(finished.files.map((f) => f.path), [path.join(dir, 'ok.jpg')]);
  const names = readdirSync(dir, { encoding: 'buffer' }).map((n) => n.toString('hex')).sort();
  const hex = (p) => Buffer.from(p).subarray(Buffer.from(dir + '/').length).toString('hex');
  assert.deepEqual(names,
    [latin1, replaced, folder, plain, path.join(dir, 'ok.jpg')].map(hex).sort());

  // The file really named with U+FFFD is taken as itself.
  await dragOnto(t, [replaced]);
  await waitFor('the second file, probed', async () =>
    (await listed()).some((c) => c.includes('30×20')));
  assert.deepEqual(await listed(), ['ok.png png 10×10', 'caf\u{FFFD}.png png 30×20']);
});

test('on the home view refused names are named; while the close dialog is open nothing dropped is taken', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  mkdirSync(shotDir, { recursive: true });
  const dir = path.join(home, 'home-names');
  mkdirSync(dir);
  const latin1 = Buffer.concat([Buffer.from(dir + '/caf'), Buffer.from([0xE9]), Buffer.from('.png')]);
  const plain = path.join(dir, 'ok.png');
  const later = path.join(dir, 'later.png');
  for (const target of [latin1, plain, later]) {
    const made = path.join(home, 'made.png');
    execFileSync('convert', ['-size', '10x10', 'xc:green', made]);
    renameSync(made, target);
  }
  const listed = () => driver.execute(
    `return [...document.querySelectorAll('#view-convert .chip .fn')].map((e) => e.textContent);`);

  // The page opens on 首页: the message shows there, in sight; the plain file is taken.
  assert.equal(await driver.execute(`return document.querySelector('section.view.active').id;`), 'view-home');
  await driver.record(['drag-drop', 'paths-refused']);
  await dragOnto(t, [fileUri(latin1), plain]);
  await waitFor('both drop events', async () => (await driver.recorded()).length >= 2);
  const message = `路径不是有效的 UTF-8 编码，无法使用: ${dir}/caf\\xE9.png`;
  const homeMessage = () => driver.execute(
    `const e = document.querySelector('#view-home [data-results] .error-item');
     if (!e) return null;
     const r = e.getBoundingClientRect();
     return { text: e.textContent, inSight: r.top >= 0 && r.bottom <= innerHeight && r.height > 0 };`);
  await waitFor('the message on 首页', homeMessage);
  assert.deepEqual(await homeMessage(), { text: message, inSight: true });
  assert.deepEqual(await listed(), ['ok.png']);
  await shot(driver, id, 'home-refused-names.png');

  // The close dialog is modal for drops too: a file dropped on it is not added behind it.
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
  await dragOnto(t, [later]);
  await waitFor('the drop to reach the page', async () =>
    (await driver.recorded()).filter((e) => e.name === 'drag-drop').length === 2);
  assert.deepEqual(await listed(), ['ok.png']);
  assert.equal(await driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`), true);
  await driver.execute(`document.getElementById('closeask-cancel').click();`);
  // Closed, the same drop is taken.
  await dragOnto(t, [later]);
  await waitFor('the file in the list', async () => (await listed()).length === 2);
  assert.deepEqual(await listed(), ['ok.png', 'later.png']);
});
