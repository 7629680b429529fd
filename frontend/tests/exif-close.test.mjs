// The EXIF panel of the exif view and the close dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, SHOT_DIR } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const panel = (app) => app.page.$$eval('#exif-table-wrap > *', (els) => els.map((e) => [e.className, e.textContent]));
const exifReads = async (app) => (await app.calls('exif_read')).map((a) => a.path);

const FIELDS = [
  { tag: 'Make', value: 'Canon' },
  { tag: 'Model', value: 'Canon EOS R6' },
  { tag: 'ExposureTime', value: '1/200 s' },
  { tag: 'GPSLatitude', value: '31 deg 13 min 48.00 sec N' },
];

test('entering the exif view reads the first file each time; other views read nothing', async () => {
  const app = await browser.openPage();
  await app.goto('exif');
  assert.deepEqual(await panel(app), [['empty-note', '选择图片后自动读取']]);
  assert.deepEqual(await exifReads(app), []);

  await app.setAuto('exif_read', { ok: { fields: FIELDS } });
  await app.setAuto('probe_images', null);
  await app.dropFiles(['/cam/IMG_1.jpg', '/cam/IMG_2.jpg']);
  assert.deepEqual(await exifReads(app), ['/cam/IMG_1.jpg']);
  await app.answer('probe_images', { items: [] });
  assert.deepEqual(await exifReads(app), ['/cam/IMG_1.jpg', '/cam/IMG_1.jpg']); // again after the probe answer

  const rows = await app.page.$$eval('#exif-table-wrap table.exif-table tr', (trs) => trs.map((tr) => [tr.cells[0].tagName, tr.cells[0].textContent, tr.cells[1].textContent]));
  assert.deepEqual(rows, FIELDS.map((f) => ['TH', f.tag, f.value]));

  // Changes in another view read nothing; coming back reads again.
  await app.goto('pdf');
  await app.page.click('#view-pdf .chip:nth-child(2) .ord >> text=↑');
  await app.dropFiles(['/cam/IMG_3.jpg']);
  assert.equal((await exifReads(app)).length, 2);
  await app.goto('exif');
  assert.deepEqual((await exifReads(app)).slice(2), ['/cam/IMG_2.jpg']);

  // Removing the first file reads the new first one; removing the last shows the note.
  await app.page.click('#view-exif .chip:nth-child(1) .x');
  assert.deepEqual((await exifReads(app)).slice(3), ['/cam/IMG_1.jpg']);
  await app.page.click('#view-exif .chip:nth-child(1) .x');
  await app.page.click('#view-exif .chip:nth-child(1) .x');
  assert.deepEqual(await panel(app), [['empty-note', '选择图片后自动读取']]);
  await app.close();
});

test('a file without EXIF shows the rejection in red and an empty list its own note', async () => {
  const app = await browser.openPage();
  await app.goto('exif');
  await app.dropFiles(['/p/plain.png']);
  assert.deepEqual(await panel(app), [['empty-note exif-error', '该文件未找到 EXIF 元数据']]);
  assert.equal(await app.page.$eval('.exif-error', (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');
  assert.deepEqual(await app.resultTexts('exif'), []); // nothing in the result area

  await app.setAuto('exif_read', { ok: { fields: [] } });
  await app.goto('exif');
  assert.deepEqual(await panel(app), [['empty-note', '该图片没有 EXIF 元数据']]);
  await app.close();
});

test('an answer to an older EXIF read never replaces a newer one', async () => {
  const app = await browser.openPage();
  await app.goto('exif');
  await app.setAuto('exif_read', null);
  await app.setAuto('probe_images', { err: 'later' });
  await app.dropFiles(['/p/old.jpg']);
  assert.deepEqual(await panel(app), [['empty-note', '读取中…']]);
  await app.page.click('#view-exif .chip .x');
  await app.dropFiles(['/p/new.jpg']);
  assert.deepEqual(await exifReads(app), ['/p/old.jpg', '/p/new.jpg']);

  await app.answer('exif_read', { fields: [{ tag: 'Make', value: 'Sony' }] }); // the new read is still out
  assert.deepEqual(await panel(app), [['empty-note', '读取中…']]);
  await app.answer('exif_read', { fields: [{ tag: 'Make', value: 'Nikon' }] });
  assert.equal(await app.text('#exif-table-wrap td'), 'Nikon');

  // A late rejection of an older read is dropped too.
  await app.dropFiles(['/p/third.jpg']); // first file stays new.jpg: one more read
  await app.page.click('#view-exif .chip:nth-child(1) .x'); // now third.jpg
  await app.reject('exif_read', 'EXIF 解析失败: old');
  assert.deepEqual(await panel(app), [['empty-note', '读取中…']]);
  await app.answer('exif_read', { fields: [{ tag: 'Model', value: 'X100' }] });
  assert.equal(await app.text('#exif-table-wrap td'), 'X100');
  await app.close();
});

test('the EXIF panel is left alone while another view is on screen', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  await app.dropFiles(['/p/a.jpg']);
  await app.page.click('#view-convert .chip .x');
  assert.deepEqual(await exifReads(app), []);
  await app.close();
});

const dialogOpen = (app) => app.page.isVisible('#closeask-overlay');

test('the close dialog opens on "close-ask" and closes to the tray with Escape or ×', async () => {
  const app = await browser.openPage();
  const { page } = app;
  assert.equal(await dialogOpen(app), false);
  await page.keyboard.press('Escape'); // closed: nothing happens
  assert.deepEqual(await app.calls('resolve_close'), []);

  await app.emit('close-ask', null);
  assert.equal(await dialogOpen(app), true);
  assert.equal(await app.text('#closeask-title'), '关闭窗口');
  assert.equal(await page.getAttribute('#closeask-cancel', 'title'), '最小化到托盘（不记住选择）');
  assert.equal(await page.getAttribute('.closeask', 'role'), 'dialog');
  assert.equal(await page.getAttribute('.closeask', 'aria-labelledby'), 'closeask-title');
  assert.equal(await page.$eval('input[name=closeask]:checked', (e) => e.value), 'tray');
  assert.equal(await page.isChecked('#closeask-remember'), false);

  // The overlay covers the whole window, the sidebar included, and blurs what is behind.
  const cover = await page.$eval('#closeask-overlay', (e) => {
    const s = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    return [s.position, s.zIndex, s.backgroundColor, s.backdropFilter, r.left, r.top, r.width, r.height];
  });
  assert.deepEqual(cover, ['fixed', '200', 'rgba(4, 8, 14, 0.66)', 'blur(3px)', 0, 0, 960, 700]);
  assert.equal(await page.evaluate(() => document.elementFromPoint(40, 300).closest('.sidebar')), null);

  await app.emit('close-ask', null); // a second ask while open changes nothing
  await page.mouse.click(20, 20); // nor does a click on the dark overlay
  assert.equal(await dialogOpen(app), true);
  await page.keyboard.press('Escape');
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual(await app.calls('resolve_close'), [{ action: 'tray', remember: false }]);

  await app.emit('close-ask', null);
  await page.check('#closeask-remember');
  await page.click('#closeask-cancel');
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual((await app.calls('resolve_close')).slice(1), [{ action: 'tray', remember: false }]);
  await page.keyboard.press('Escape');
  assert.equal((await app.calls('resolve_close')).length, 2);
  await app.close();
});

test('确定 sends the chosen action with remember, and the choices are kept for the next ask', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.setAuto('resolve_close', { err: 'action 必须是 tray 或 quit' }); // a failure is ignored
  await app.emit('close-ask', null);
  await page.click('.closeask-opt:has(input[value="quit"])');
  await page.check('#closeask-remember');
  mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SHOT_DIR, 'close-dialog.png') });
  await page.click('#closeask-ok');
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual(await app.calls('resolve_close'), [{ action: 'quit', remember: true }]);

  await app.emit('close-ask', null);
  assert.equal(await page.$eval('input[name=closeask]:checked', (e) => e.value), 'quit');
  assert.equal(await page.isChecked('#closeask-remember'), true);
  await page.click('.closeask-opt:has(input[value="tray"])');
  await page.click('#closeask-ok');
  assert.deepEqual((await app.calls('resolve_close')).slice(1), [{ action: 'tray', remember: true }]);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});
