// The shared file list: adding by dialog and drop, the extension test,
// de-duplication, probing, removing, moving, and the output folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const chipNames = (app, view = 'convert') => app.texts(`#view-${view} .chip .fn`);
const chipMetas = (app, view = 'convert') => app.page.$$eval(`#view-${view} .chip .meta`, (els) => els.map((e) => e.textContent));
const heading = (app, view = 'convert') => app.text(`#view-${view} [data-files] h2`);

test('drops keep image paths only, once each, case-sensitively, in every panel', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  await app.dropFiles(['/p/a.PNG', '/p/a.png', '/p/a.png', '/p/notes.txt', '/p/folder', 'C:\\shots\\b.JpEg',
    '/p/c.tif', '/p/d.tiff', '/p/e.webp', '/p/f.bmp', '/p/g.gif', '/p/h.jpg', '/p/x.png.bak', 42, null]);
  await app.dropFiles(['/p/a.png']);
  const expected = ['a.PNG', 'a.png', 'b.JpEg', 'c.tif', 'd.tiff', 'e.webp', 'f.bmp', 'g.gif', 'h.jpg'];
  assert.deepEqual(await chipNames(app), expected);
  assert.deepEqual(await chipNames(app, 'gridcut'), expected);
  assert.deepEqual(await chipNames(app, 'pdf'), expected);
  assert.equal(await heading(app), '图片（共 9 张）');
  assert.equal(await heading(app, 'stitch'), '图片（按顺序，共 9 张）');
  assert.equal(await app.page.getAttribute('#view-convert .chip:nth-child(3) .fn', 'title'), 'C:\\shots\\b.JpEg');
  // The older drop field name is read when "paths" is absent.
  await app.emit('drag-drop', { payloads: ['/q/z.png'] });
  await app.emit('drag-drop', { other: 1 });
  await app.emit('drag-drop', null);
  assert.deepEqual((await chipNames(app)).slice(-1), ['z.png']);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('a drop of no images adds nothing and shows no message', async () => {
  const app = await browser.openPage();
  await app.goto('resize');
  await app.dropFiles(['/p/readme.txt', '/p/photos']);
  assert.equal(await heading(app, 'resize'), '图片（共 0 张）');
  assert.equal(await app.page.locator('#view-resize .file-list').count(), 0);
  assert.deepEqual(await app.resultTexts('resize'), []);
  assert.deepEqual(await app.calls('probe_images'), []);
  await app.close();
});

test('the file dialog adds its paths; a cancelled dialog adds nothing; a failure is shown', async () => {
  const app = await browser.openPage();
  await app.goto('compress');
  await app.setAuto('pick_images', null);
  await app.page.click('#view-compress .drop');
  await app.answer('pick_images', { names: ['a.jpg', 'b.png'], paths: ['/i/a.jpg', '/i/b.png'] });
  assert.deepEqual(await chipNames(app, 'compress'), ['a.jpg', 'b.png']);
  await app.page.click('#view-compress .drop');
  await app.answer('pick_images', { names: [], paths: [] });
  assert.deepEqual(await chipNames(app, 'compress'), ['a.jpg', 'b.png']);
  await app.page.click('#view-compress .drop');
  await app.reject('pick_images', '文件对话框失败: task panicked');
  assert.deepEqual(await app.resultTexts('compress'), ['文件对话框失败: task panicked']);
  await app.close();
});

test('paths the shell refused are named in the current view; what arrived is listed', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  // The shell sends the paths it can hand over and, apart, the message naming the others.
  await app.dropFiles(['/p/ok.png']);
  const message = '路径不是有效的 UTF-8 编码，无法使用: /p/caf\\xE9.png; /p/<b>d\\xE9j\\xE0</b>/ok2.png';
  await app.emit('paths-refused', { message });
  assert.deepEqual(await chipNames(app), ['ok.png']);
  assert.deepEqual(await app.resultTexts('convert'), [message]);
  assert.equal(await app.page.locator('#view-convert [data-results] b').count(), 0);
  // Payloads without a message text change nothing.
  await app.emit('paths-refused', null);
  await app.emit('paths-refused', { message: 42 });
  await app.emit('paths-refused', { message: '' });
  assert.deepEqual(await app.resultTexts('convert'), [message]);

  // The logo picker: a refused logo is named in the watermark view and no logo is taken.
  await app.goto('watermark');
  await app.page.click('[data-wm-tab="logo"]');
  await app.setAuto('pick_images', null);
  await app.page.click('#wm-logo-pick');
  await app.answer('pick_images', { names: [], paths: [] });
  await app.emit('paths-refused', { message: '路径不是有效的 UTF-8 编码，无法使用: /p/\\xFFlogo.png' });
  assert.deepEqual(await app.resultTexts('watermark'), ['路径不是有效的 UTF-8 编码，无法使用: /p/\\xFFlogo.png']);
  assert.equal(await app.text('#wm-logo-path'), '未选择（LOGO 自动缩至主图宽的 1/4）');
  assert.deepEqual(await app.resultTexts('convert'), [message]);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('probing merges answers by path, skips removed entries and keeps failures', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  await app.setAuto('probe_images', null);
  await app.dropFiles(['/p/a.png', '/p/b.jpg', '/p/c.gif']);
  assert.deepEqual(await chipMetas(app), ['', '', '']); // not yet probed
  await app.dropFiles(['/p/d.webp']);
  // Overlapping probes: the second one asks again for the entries still unprobed.
  assert.deepEqual((await app.calls('probe_images')).map((a) => a.paths),
    [['/p/a.png', '/p/b.jpg', '/p/c.gif'], ['/p/a.png', '/p/b.jpg', '/p/c.gif', '/p/d.webp']]);

  await app.page.click('#view-convert .chip:nth-child(2) .x'); // b.jpg goes while its probe is out
  await app.answer('probe_images', { items: [
    { path: '/p/a.png', name: 'a.png', width: 800, height: 600, format: 'png', bytes: 10 },
    { path: '/p/b.jpg', name: 'b.jpg', width: 1, height: 1, format: 'jpg', bytes: 1 },
    { path: '/p/c.gif', name: 'c.gif', error: '图片解码失败: /p/c.gif' },
  ] });
  assert.deepEqual(await chipNames(app), ['a.png', 'c.gif', 'd.webp']);
  assert.deepEqual(await chipMetas(app), ['png 800×600', '无法读取', '']);
  assert.equal(await app.page.$eval('#view-convert .chip:nth-child(2) .meta', (e) => getComputedStyle(e).color),
    'rgb(248, 113, 113)');

  await app.answer('probe_images', { items: [
    { path: '/p/a.png', name: 'a.png', width: 0, height: 0, format: 'img', bytes: 10 },
    { path: '/p/c.gif', name: 'c.gif', width: 4, height: 3, format: 'gif', bytes: 9 },
    { path: '/p/d.webp', name: 'd.webp', error: '', width: 2, height: 1, format: 'webp', bytes: 3 },
  ] });
  // A zero width shows the format alone; a later success clears an earlier failure;
  // an empty error text counts as success.
  assert.deepEqual(await chipMetas(app), ['img ', 'gif 4×3', 'webp 2×1']);
  await app.close();
});

test('a failed probe is silent and the entries are probed again with the next addition', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  await app.setAuto('probe_images', { err: 'boom' });
  await app.dropFiles(['/p/a.png']);
  assert.deepEqual(await app.resultTexts('convert'), []);
  await app.setAuto('probe_images', null);
  await app.dropFiles(['/p/b.png']);
  assert.deepEqual((await app.calls('probe_images')).map((a) => a.paths), [['/p/a.png'], ['/p/a.png', '/p/b.png']]);
  await app.dropFiles(['/p/a.png']); // nothing new: still probes the pending ones
  assert.equal((await app.calls('probe_images')).length, 3);
  await app.close();
});

test('removing and moving entries', async () => {
  const app = await browser.openPage();
  await app.goto('pdf');
  await app.dropFiles(['/p/1.png', '/p/2.png', '/p/3.png']);
  const { page } = app;
  assert.equal(await page.locator('#view-pdf .chip .ord').count(), 6);
  assert.equal(await page.locator('#view-convert .chip .ord').count(), 0);

  await page.click('#view-pdf .chip:nth-child(1) .ord >> text=↑'); // first up: nothing
  await page.click('#view-pdf .chip:nth-child(3) .ord >> text=↓'); // last down: nothing
  assert.deepEqual(await chipNames(app, 'pdf'), ['1.png', '2.png', '3.png']);
  await page.click('#view-pdf .chip:nth-child(3) .ord >> text=↑');
  assert.deepEqual(await chipNames(app, 'pdf'), ['1.png', '3.png', '2.png']);
  await page.click('#view-pdf .chip:nth-child(1) .ord >> text=↓');
  assert.deepEqual(await chipNames(app, 'pdf'), ['3.png', '1.png', '2.png']);
  assert.deepEqual(await chipNames(app, 'convert'), ['3.png', '1.png', '2.png']);

  // A removal takes the one chip out of every panel and leaves the others as they are drawn,
  // so a long list stays quick to thin out.
  await page.evaluate(() => { window.__kept = document.querySelector('#view-gridcut .chip:nth-child(3)'); });
  await page.click('#view-pdf .chip:nth-child(1) .x');
  assert.deepEqual(await chipNames(app, 'convert'), ['1.png', '2.png']);
  assert.equal(await heading(app, 'convert'), '图片（共 2 张）');
  assert.equal(await page.evaluate(() => window.__kept === document.querySelector('#view-gridcut .chip:nth-child(2)')), true);
  for (let n = 2; n > 0; n--) await page.click('#view-pdf .chip:nth-child(1) .x');
  assert.equal(await heading(app, 'pdf'), '图片（按顺序，共 0 张）');
  assert.equal(await page.locator('#view-convert .file-list').count(), 0);
  assert.equal(await page.locator('#view-pdf .file-list').count(), 0);
  assert.equal(await page.locator('#view-pdf .drop').count(), 1);
  await app.close();
});

test('the drop box takes the class over while something is dragged over it', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  const { page } = app;
  await page.dispatchEvent('#view-convert .drop', 'dragover');
  assert.equal(await page.$eval('#view-convert .drop', (e) => e.classList.contains('over')), true);
  await page.dispatchEvent('#view-convert .drop', 'dragleave');
  assert.equal(await page.$eval('#view-convert .drop', (e) => e.classList.contains('over')), false);
  await app.close();
});

test('a file name with markup is shown as plain text everywhere', async () => {
  const app = await browser.openPage();
  await app.goto('exif');
  const evil = '/tmp/<img src=x onerror=alert(1)>.png';
  const dialogs = [];
  app.page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await app.setAuto('exif_read', { ok: { fields: [{ tag: '<b>Make</b>', value: '<img src=y onerror=alert(2)>' }] } });
  await app.dropFiles([evil]);
  assert.deepEqual(await chipNames(app, 'exif'), ['<img src=x onerror=alert(1)>.png']);
  assert.equal(await app.page.getAttribute('#view-exif .chip .fn', 'title'), evil);
  assert.equal(await app.text('#exif-table-wrap th'), '<b>Make</b>');
  assert.equal(await app.text('#exif-table-wrap td'), '<img src=y onerror=alert(2)>');
  await app.start();
  await app.emit('op-progress', { jobId: 'job-1-1', done: 0, total: 1, current: '<i>x</i>' });
  assert.equal(await app.text('#view-exif .progress-text'), '0 / 1 · <i>x</i>');
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, outDir: '/tmp',
    files: [{ name: '<img src=x onerror=alert(3)>.png', path: '/out/<img>.png', bytes: 5, note: '<u>n</u>' }],
    errors: [{ path: evil, message: '<script>alert(4)</script>' }] });
  assert.equal(await app.text('#view-exif .result-item .fn'), '<img src=x onerror=alert(3)>.png');
  assert.equal(await app.text('#view-exif .result-item .note'), 'ⓘ <u>n</u>');
  assert.equal(await app.text('#view-exif .error-item'), `${evil}：<script>alert(4)</script>`);
  assert.equal(await app.texts('[data-outdir] .path').then((t) => t[0]), '/tmp');
  const markup = ':is([data-files], #exif-table-wrap, [data-progress], [data-results], [data-outdir]) :is(img, b, u, i, script)';
  assert.equal(await app.page.locator(markup).count(), 0);
  await app.settle();
  assert.deepEqual(dialogs, []);
  await app.close();
});

test('the output folder dialog stores a picked folder and ignores a cancel', async () => {
  const app = await browser.openPage();
  await app.goto('crop');
  const { page } = app;
  await app.setAuto('pick_save_dir', null);
  await page.click('#view-crop [data-outdir] button');
  const long = '/srv/out' + '/a-rather-long-folder-name'.repeat(12) + '/final-folder';
  await app.answer('pick_save_dir', { path: long });
  assert.deepEqual(new Set(await app.texts('[data-outdir] .path')), new Set([long]));
  assert.equal(await page.getAttribute('#view-convert [data-outdir] .path', 'title'), long);
  assert.equal(await page.evaluate(() => localStorage.getItem('vqx-outdir')), long);
  // The long path is cut at its start so its end stays visible.
  const cut = await page.$eval('#view-crop [data-outdir] .path', (e) => {
    const box = e.getBoundingClientRect();
    const text = e.firstChild.getBoundingClientRect();
    return { overflow: e.scrollWidth > e.clientWidth, endVisible: Math.abs(text.right - box.right) < 2,
      style: getComputedStyle(e).textOverflow };
  });
  assert.deepEqual(cut, { overflow: true, endVisible: true, style: 'ellipsis' });

  await page.click('#view-crop [data-outdir] button');
  await app.answer('pick_save_dir', { path: null });
  assert.equal(await app.text('#view-crop [data-outdir] .path'), long);
  await page.click('#view-crop [data-outdir] button');
  await app.reject('pick_save_dir', '目录对话框失败: x');
  assert.deepEqual(await app.resultTexts('crop'), ['目录对话框失败: x']);

  // The picked folder survives a reload and is used by the next job.
  await page.reload();
  await app.settle();
  assert.equal(await app.text('#view-crop [data-outdir] .path'), long);
  await app.goto('gridcut');
  await app.dropFiles(['/else/where/a.png']);
  await app.start();
  assert.equal((await app.calls('start_op'))[0].outDir, long);
  await app.close();
});

// Without a picked folder the first file's folder becomes the output folder for
// the rest of the page's life, and is never stored.
const DEFAULT_FOLDERS = [
  ['/home/ann/pics/a.png', '/home/ann/pics'],
  ['/a.png', '/'],
  ['D:\\pics\\a.png', 'D:\\pics'],
  ['D:\\a.png', 'D:\\'],
  ['\\\\server\\share\\a.png', '\\\\server\\share'],
  ['/home/ann/mixed\\dir/b.jpg', '/home/ann/mixed\\dir'],
];

for (const [path, folder] of DEFAULT_FOLDERS) {
  test(`without a picked folder a job on ${path} writes to ${folder}`, async () => {
    const app = await browser.openPage();
    await app.goto('gridcut');
    await app.dropFiles([path]);
    assert.equal(await app.text('#view-gridcut [data-outdir] .path'), '未选择（默认输出到第一张图所在目录）');
    await app.start();
    assert.deepEqual((await app.calls('start_op')).map((a) => a.outDir), [folder]);
    assert.deepEqual(new Set(await app.texts('[data-outdir] .path')), new Set([folder]));
    assert.equal(await app.page.evaluate(() => localStorage.getItem('vqx-outdir')), null);
    await app.close();
  });
}

test('a default folder stays the output folder for later jobs with other files', async () => {
  const app = await browser.openPage();
  await app.goto('gridcut');
  await app.dropFiles(['/first/a.png']);
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [], errors: [], outDir: '/first' });
  await app.page.click('#view-gridcut .chip .x');
  await app.dropFiles(['/second/b.png']);
  await app.start();
  assert.deepEqual((await app.calls('start_op')).map((a) => [a.outDir, a.paths]),
    [['/first', ['/first/a.png']], ['/first', ['/second/b.png']]]);
  await app.close();
});

test('a job without files and without a folder asks for the folder', async () => {
  const app = await browser.openPage();
  await app.goto('qrcode');
  await app.page.fill('#qr-texts', 'hello');
  await app.start();
  assert.deepEqual(await app.resultTexts('qrcode'), ['二维码功能请先选择输出目录']);
  // The shared start step refuses an empty folder on its own too (a bare file name has none).
  await app.goto('gridcut');
  await app.dropFiles(['a.png']);
  await app.start();
  assert.deepEqual(await app.resultTexts('gridcut'), ['请先选择输出目录']);
  assert.deepEqual(await app.calls('start_op'), []);
  await app.close();
});

test('on the home view, names the shell refused are named too, in sight', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await page.evaluate(() => { document.querySelector('.work').scrollTop = 1000; });
  await app.dropFiles(['/p/ok.png']);
  const message = '路径不是有效的 UTF-8 编码，无法使用: /p/caf\\xE9.png';
  await app.emit('paths-refused', { message });
  assert.equal(await app.page.$eval('section.view.active', (s) => s.id), 'view-home');
  assert.deepEqual(await app.resultTexts('home'), [message]);
  const box = await page.$eval('#view-home [data-results] .error-item', (e) => {
    const r = e.getBoundingClientRect();
    const work = document.querySelector('.work').getBoundingClientRect();
    return r.top >= work.top && r.bottom <= work.bottom;
  });
  assert.equal(box, true);
  // What arrived is in the list of every tool.
  await app.goto('convert');
  assert.deepEqual(await chipNames(app), ['ok.png']);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

// The dialogs open in a real folder, so that a path typed into them works at once: the page
// names the folders it knows, best first, and the shell takes the first that exists (else home).
test('the folder dialog starts from the output folder, the file dialogs from the first file\'s', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.goto('watermark');
  await page.click('[data-wm-tab="logo"]');
  await app.setAuto('pick_images', { ok: { names: [], paths: [] } });
  await app.setAuto('pick_save_dir', { ok: { path: null } });
  const asked = async () => ({
    images: (await app.calls('pick_images')).at(-1),
    folder: (await app.calls('pick_save_dir')).at(-1),
  });
  const openAll = async () => {
    await page.click('#view-watermark .drop');
    await page.click('#view-watermark [data-outdir] button');
    const files = await asked();
    await page.click('#wm-logo-pick');
    return { ...files, logo: (await app.calls('pick_images')).at(-1) };
  };
  const CASES = [
    // [files dropped before, output folder picked before, what the three dialogs are told]
    [[], null, { images: [], folder: [] }],
    [['/home/ann/photos/a.png', '/else/b.png'], null,
      { images: ['/home/ann/photos'], folder: ['/home/ann/photos'] }],
    [[], '/srv/out', { images: ['/home/ann/photos', '/srv/out'], folder: ['/srv/out', '/home/ann/photos'] }],
    [['/shot.png'], null, { images: ['/home/ann/photos', '/srv/out'], folder: ['/srv/out', '/home/ann/photos'] }],
  ];
  for (const [files, outDir, told] of CASES) {
    if (files.length > 0) await app.dropFiles(files);
    if (outDir) {
      await app.setAuto('pick_save_dir', { ok: { path: outDir } });
      await page.click('#view-watermark [data-outdir] button');
      await app.setAuto('pick_save_dir', { ok: { path: null } });
    }
    const seen = await openAll();
    assert.deepEqual(seen, {
      images: { startDirs: told.images, purpose: 'files' },
      folder: { startDirs: told.folder, purpose: 'outDir' },
      logo: { startDirs: told.images, purpose: 'logo' },
    }, JSON.stringify([files, outDir]));
  }
  // A file at the root: its folder is the root.
  await app.page.evaluate(() => localStorage.clear());
  await page.reload();
  await app.dropFiles(['/shot.png']);
  await app.goto('convert');
  await page.click('#view-convert .drop');
  assert.deepEqual((await app.calls('pick_images')).at(-1), { startDirs: ['/'], purpose: 'files' });
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

// A dialog left open while the page's web process died: the shell gives what was picked to the
// page that replaced it, which takes it as the page that asked would have.
test('a pick carried over from a replaced page is taken as its answer', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.goto('convert');
  const carried = (purpose, more) => app.emit('pick-carried', { cmd: 'pick_images', purpose, ...more });
  await carried('files', { value: { names: ['a.png', 'b.jpg'], paths: ['/p/a.png', '/p/b.jpg'] } });
  assert.deepEqual(await chipNames(app), ['a.png', 'b.jpg']);
  assert.deepEqual((await app.calls('probe_images')).map((c) => c.paths), [['/p/a.png', '/p/b.jpg']]);
  await carried('logo', { value: { names: ['mark.png'], paths: ['/logos/mark.png'] } });
  assert.equal(await app.text('#wm-logo-path'), 'mark.png');
  assert.deepEqual(await chipNames(app), ['a.png', 'b.jpg']);
  await app.emit('pick-carried', { cmd: 'pick_save_dir', purpose: 'outDir', value: { path: '/srv/picked' } });
  assert.deepEqual(new Set(await app.texts('[data-outdir] .path')), new Set(['/srv/picked']));
  assert.equal(await page.evaluate(() => localStorage.getItem('vqx-outdir')), '/srv/picked');
  // A cancelled pick, one for no purpose the page knows and malformed ones change nothing.
  await carried('files', { value: { names: [], paths: [] } });
  await app.emit('pick-carried', { cmd: 'pick_save_dir', purpose: 'outDir', value: { path: null } });
  await carried(null, { value: { names: ['c.png'], paths: ['/p/c.png'] } });
  await carried('toString', { value: { names: ['c.png'], paths: ['/p/c.png'] } });
  await app.emit('pick-carried', null);
  await app.emit('pick-carried', { cmd: 'pick_images', purpose: 'files' });
  assert.deepEqual(await chipNames(app), ['a.png', 'b.jpg']);
  assert.deepEqual(new Set(await app.texts('[data-outdir] .path')), new Set(['/srv/picked']));
  assert.deepEqual(await app.resultTexts('convert'), []);
  // A refusal is shown like the answer's own.
  const refusal = '路径不是有效的 UTF-8 编码，无法使用: /srv/d\\xE9j\\xE0';
  await app.emit('pick-carried', { cmd: 'pick_save_dir', purpose: 'outDir', error: refusal });
  assert.deepEqual(await app.resultTexts('convert'), [refusal]);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});
