// The tool views: their controls' live behaviour, the page-side checks with
// their messages, and what each start button sends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Moves a slider as a user would: a new value and an input event.
function slide(page, selector, value) {
  return page.$eval(selector, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

const TWO_FILES = ['/pics/a.png', '/pics/b.jpg'];

// Each case: the view, the files in the list, what the test does to the controls,
// then either the message shown or the start_op call(s) sent ({op, params}).
const CASES = [
  { name: 'convert with its defaults', view: 'convert', sends: { op: 'convert', params: { format: 'jpg', quality: 85 } } },
  { name: 'convert with a forced size', view: 'convert', act: async (p) => {
    await p.selectOption('#cv-format', 'webp');
    await slide(p, '#cv-quality', '40');
    await p.selectOption('#cv-resize-mode', 'force');
  }, sends: { op: 'convert', params: { format: 'webp', quality: 40, resize: { mode: 'force', width: 1920, height: 1080 } } } },
  { name: 'convert limited to a height', view: 'convert', act: async (p) => {
    await p.selectOption('#cv-resize-mode', 'maxHeight');
    await p.fill('#cv-resize-value', '6.405e2');
  }, sends: { op: 'convert', params: { format: 'jpg', quality: 85, resize: { mode: 'maxHeight', value: 640.5 } } } },
  { name: 'convert with an emptied resize value', view: 'convert', act: async (p) => {
    await p.selectOption('#cv-resize-mode', 'maxSide');
    await p.fill('#cv-resize-value', '');
  }, sends: { op: 'convert', params: { format: 'jpg', quality: 85, resize: { mode: 'maxSide', value: null } } } },
  { name: 'convert without files', view: 'convert', files: [], shows: '请先选择图片' },

  { name: 'compress with its defaults', view: 'compress', sends: { op: 'compress', params: { quality: 75, pngDownsize: false } } },
  { name: 'compress with downsizing', view: 'compress', act: async (p) => {
    await p.check('#cp-downsize');
    await slide(p, '#cp-quality', '100');
  }, sends: { op: 'compress', params: { quality: 100, pngDownsize: true } } },

  { name: 'resize with its defaults', view: 'resize', sends: { op: 'resize', params: { resize: { mode: 'maxSide', value: 1920 } } } },
  { name: 'resize by width', view: 'resize', act: (p) => p.selectOption('#rz-mode', 'maxWidth'),
    sends: { op: 'resize', params: { resize: { mode: 'maxWidth', value: 1920 } } } },
  { name: 'resize forced', view: 'resize', act: (p) => p.selectOption('#rz-mode', 'force'),
    sends: { op: 'resize', params: { resize: { mode: 'force', width: 1280, height: 720 } } } },

  { name: 'crop with its defaults', view: 'crop', sends: { op: 'crop', params: { x: 0, y: 0, width: 800, height: 600 } } },
  { name: 'crop with a width of 0', view: 'crop', act: (p) => p.fill('#cr-w', '0'),
    sends: { op: 'crop', params: { x: 0, y: 0, width: 0, height: 600 } } },
  { name: 'crop with X empty', view: 'crop', act: (p) => p.fill('#cr-x', ''), shows: '裁剪参数无效' },
  { name: 'crop with a negative height', view: 'crop', act: (p) => p.fill('#cr-h', '-1'), shows: '裁剪参数无效' },

  { name: 'rotate by 90 alone', view: 'rotate', sends: { op: 'rotate', params: { deg: 90 } } },
  { name: 'rotate by 270 alone', view: 'rotate', act: (p) => p.selectOption('#ro-deg', '270'),
    sends: { op: 'rotate', params: { deg: 270 } } },
  { name: 'rotate 0 with a horizontal flip', view: 'rotate', act: async (p) => {
    await p.selectOption('#ro-deg', '0');
    await p.selectOption('#ro-flip', 'h');
  }, sends: { op: 'flip', params: { horizontal: true } } },
  { name: 'rotate 0 without a flip', view: 'rotate', act: (p) => p.selectOption('#ro-deg', '0'), shows: '请选择旋转角度或翻转方式' },

  { name: 'batch with its defaults', view: 'batch',
    sends: { op: 'batch', params: { format: '', quality: 85, maxSide: null, watermarkText: null } } },
  { name: 'batch with every setting', view: 'batch', act: async (p) => {
    await p.selectOption('#ba-format', 'webp');
    await p.fill('#ba-maxside', '2048');
    await p.fill('#ba-wm', '  @我的名字 ');
  }, sends: { op: 'batch', params: { format: 'webp', quality: 85, maxSide: 2048, watermarkText: '@我的名字' } } },
  { name: 'batch with a blank watermark', view: 'batch', act: (p) => p.fill('#ba-wm', '   '),
    sends: { op: 'batch', params: { format: '', quality: 85, maxSide: null, watermarkText: null } } },

  { name: 'text watermark', view: 'watermark', act: async (p) => {
    await p.fill('#wm-text', ' © Ann ');
    await p.fill('#wm-color', '');
    await p.fill('#wm-margin', '');
    await p.click('.pos-cell[data-pos="tc"]');
  }, sends: { op: 'watermarkText', params: { text: '© Ann', fontSize: null, color: 'ffffff', opacity: 0.6, pos: 'tc', margin: 24 } } },
  { name: 'text watermark with size and colour', view: 'watermark', act: async (p) => {
    await p.fill('#wm-text', 'x');
    await p.fill('#wm-size', '36');
    await p.fill('#wm-color', ' f00 ');
    await slide(p, '#wm-opacity', '100');
    await p.fill('#wm-margin', '0');
  }, sends: { op: 'watermarkText', params: { text: 'x', fontSize: 36, color: 'f00', opacity: 1, pos: 'br', margin: 0 } } },
  { name: 'text watermark of spaces', view: 'watermark', act: (p) => p.fill('#wm-text', '   '), shows: '请输入水印文字' },
  { name: 'logo watermark without a logo', view: 'watermark', act: (p) => p.click('[data-wm-tab="logo"]'), shows: '请先选择 LOGO 图片' },

  { name: 'EXIF stripping', view: 'exif', sends: { op: 'exifStrip', params: { quality: 92 } } },

  { name: 'QR codes from the non-blank lines', view: 'qrcode', files: [], outDir: '/qr', act: async (p) => {
    await p.fill('#qr-texts', 'https://example.org/a\n   \n  second line  \r\n');
    await p.fill('#qr-size', '');
  }, sends: { op: 'qrcode', params: { texts: ['https://example.org/a', 'second line'], size: 512, margin: 2 } }, paths: [] },
  { name: 'QR codes without text', view: 'qrcode', files: [], outDir: '/qr', act: (p) => p.fill('#qr-texts', '\n  \n'),
    shows: '请输入二维码内容（每行一条）' },
  { name: 'QR codes without a folder', view: 'qrcode', files: [], act: (p) => p.fill('#qr-texts', 'a'),
    shows: '二维码功能请先选择输出目录' },

  { name: 'icons with the default sizes', view: 'icons', sends: { op: 'icons', params: { sizes: [32, 48, 128, 256], ico: true } } },
  { name: 'icons with other sizes', view: 'icons', act: async (p) => {
    await p.check('#ic-sizes input[value="512"]');
    await p.check('#ic-sizes input[value="16"]');
    await p.uncheck('#ic-sizes input[value="48"]');
    await p.uncheck('#cr-ico');
  }, sends: { op: 'icons', params: { sizes: [16, 32, 128, 256, 512], ico: false } } },
  { name: 'icons without sizes', view: 'icons', act: async (p) => {
    for (const v of ['32', '48', '128', '256']) await p.uncheck(`#ic-sizes input[value="${v}"]`);
  }, shows: '请至少勾选一个尺寸' },

  { name: 'PDF on A4', view: 'pdf', sends: { op: 'pdf', params: { mode: 'a4' } } },
  { name: 'PDF with native pages', view: 'pdf', act: (p) => p.check('input[name="pdf-mode"][value="native"]'),
    sends: { op: 'pdf', params: { mode: 'native' } } },
  { name: 'PDF with one file', view: 'pdf', files: ['/pics/a.png'], shows: '请先选择 2 张图片' },

  { name: 'stitch vertically', view: 'stitch', sends: { op: 'stitch', params: { dir: 'vertical' } } },
  { name: 'stitch horizontally', view: 'stitch', act: (p) => p.check('input[name="st-dir"][value="horizontal"]'),
    sends: { op: 'stitch', params: { dir: 'horizontal' } } },
  { name: 'stitch with one file', view: 'stitch', files: ['/pics/a.png'], shows: '请先选择 2 张图片' },

  { name: 'split by count', view: 'split', sends: { op: 'split', params: { by: 'count', value: 3 } } },
  { name: 'split by height', view: 'split', act: (p) => p.selectOption('#sp-by', 'height'),
    sends: { op: 'split', params: { by: 'height', value: 1000 } } },
  { name: 'split with a value below 2', view: 'split', act: (p) => p.fill('#sp-value', '1'), shows: '分割参数无效' },
  { name: 'split with an empty value', view: 'split', act: (p) => p.fill('#sp-value', ''), shows: '分割参数无效' },
  { name: 'split beyond the field maximum', view: 'split', act: (p) => p.fill('#sp-value', '500'),
    sends: { op: 'split', params: { by: 'count', value: 500 } } },

  { name: 'grid cut', view: 'gridcut', sends: { op: 'gridcut', params: {} } },
  { name: 'grid cut without files', view: 'gridcut', files: [], shows: '请先选择图片' },
];

// The cases are independent pages, so they run side by side.
describe('what the start buttons send', { concurrency: 6 }, () => {
for (const c of CASES) {
  test(c.name, async () => {
    const storage = c.outDir ? { 'vqx-outdir': c.outDir } : { 'vqx-outdir': '/out' };
    if (c.view === 'qrcode' && !c.outDir) delete storage['vqx-outdir'];
    const app = await browser.openPage({ storage });
    await app.goto(c.view);
    const files = c.files ?? TWO_FILES;
    if (files.length) await app.dropFiles(files);
    if (c.act) await c.act(app.page);
    await app.start();
    const starts = await app.calls('start_op');
    if (c.shows) {
      assert.deepEqual(starts, []);
      assert.deepEqual(await app.page.$$eval(`#view-${c.view} [data-results] > *`, (els) => els.map((e) => [e.className, e.textContent])),
        [['error-item', c.shows]]);
    } else {
      assert.deepEqual(starts.map((s) => ({ op: s.op, params: s.params })), [c.sends]);
      assert.deepEqual(starts[0].paths, c.paths ?? files);
    }
    assert.deepEqual(app.pageErrors, []);
    await app.close();
  });
}
});

test('the convert resize field follows the mode', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.goto('convert');
  const look = () => page.evaluate(() => ({
    value: !document.getElementById('cv-resize-value-w').hidden,
    height: !document.getElementById('cv-resize-h-w').hidden,
    label: document.querySelector('#cv-resize-value-w span').textContent,
  }));
  assert.deepEqual(await look(), { value: false, height: false, label: '数值（px）' });
  const expected = {
    maxSide: { value: true, height: false, label: '数值（px）' },
    maxWidth: { value: true, height: false, label: '数值（px）' },
    maxHeight: { value: true, height: false, label: '高（px）' },
    force: { value: true, height: true, label: '宽（px）' },
    '': { value: false, height: false, label: '数值（px）' },
  };
  for (const [mode, want] of Object.entries(expected)) {
    await page.selectOption('#cv-resize-mode', mode);
    assert.deepEqual(await look(), want, mode);
  }
  assert.equal(await page.isVisible('#cv-resize-value'), false);
  await app.close();
});

test('the resize fields follow the mode and the label stays', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.goto('resize');
  const shown = () => page.evaluate(() => ['rz-value-w', 'rz-width-w', 'rz-height-w'].filter((id) => !document.getElementById(id).hidden));
  assert.deepEqual(await shown(), ['rz-value-w']);
  await page.selectOption('#rz-mode', 'force');
  assert.deepEqual(await shown(), ['rz-width-w', 'rz-height-w']);
  await page.selectOption('#rz-mode', 'maxHeight');
  assert.deepEqual(await shown(), ['rz-value-w']);
  assert.equal(await app.text('#rz-value-w span'), '最长边（px）');
  await app.close();
});

test('the split field resets with its mode', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.goto('split');
  const field = () => page.evaluate(() => {
    const f = document.getElementById('sp-value');
    return [document.getElementById('sp-value-label').textContent, f.min, f.max, f.value];
  });
  assert.deepEqual(await field(), ['份数', '2', '100', '3']);
  await page.fill('#sp-value', '7');
  await page.selectOption('#sp-by', 'height');
  assert.deepEqual(await field(), ['每段高度（px）', '16', '100', '1000']);
  await page.fill('#sp-value', '500');
  await page.selectOption('#sp-by', 'count');
  assert.deepEqual(await field(), ['份数', '2', '100', '3']);
  await app.close();
});

test('sliders show their values as they move', async () => {
  const app = await browser.openPage();
  const { page } = app;
  const labels = () => page.evaluate(() => ['cv-quality-v', 'cp-quality-v', 'ba-quality-v', 'wm-opacity-v', 'wm-opacity2-v']
    .map((id) => document.getElementById(id).textContent));
  assert.deepEqual(await labels(), ['85', '75', '85', '60%', '80%']);
  for (const [id, v] of [['cv-quality', '12'], ['cp-quality', '99'], ['ba-quality', '1'], ['wm-opacity', '5'], ['wm-opacity2', '100']]) {
    await slide(page, '#' + id, v);
  }
  assert.deepEqual(await labels(), ['12', '99', '1', '5%', '100%']);
  await app.close();
});

test('the watermark tabs, the position grid and the logo picker', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  await app.goto('watermark');
  await app.dropFiles(TWO_FILES);
  assert.equal(await page.isVisible('#wm-text-panel'), true);
  assert.equal(await page.isVisible('#wm-logo-panel'), false);
  await page.click('[data-wm-tab="logo"]');
  assert.equal(await page.isVisible('#wm-text-panel'), false);
  assert.equal(await page.isVisible('#wm-logo-panel'), true);
  assert.deepEqual(await page.$$eval('[data-wm-tab].on', (els) => els.map((e) => e.dataset.wmTab)), ['logo']);

  await page.click('.pos-cell[data-pos="ml"]');
  assert.deepEqual(await page.$$eval('.pos-cell.on', (els) => els.map((e) => e.dataset.pos)), ['ml']);
  assert.equal(await page.$eval('.pos-cell.on', (e) => getComputedStyle(e).backgroundColor), 'rgb(167, 139, 250)');

  await app.setAuto('pick_images', null);
  await page.click('#wm-logo-pick');
  await app.answer('pick_images', { names: [], paths: [] }); // cancelled: nothing changes
  assert.equal(await app.text('#wm-logo-path'), '未选择（LOGO 自动缩至主图宽的 1/4）');
  await page.click('#wm-logo-pick');
  await app.answer('pick_images', { names: ['<i>logo.png', 'b.png'], paths: ['C:\\brand\\<i>logo.png', '/b.png'] });
  assert.equal(await app.text('#wm-logo-path'), '<i>logo.png');
  await page.click('#wm-logo-pick');
  await app.reject('pick_images', '文件对话框失败: gone');
  assert.deepEqual(await app.resultTexts('watermark'), ['文件对话框失败: gone']);
  assert.equal(await app.text('#wm-logo-path'), '<i>logo.png');
  // The logo dialog never touches the file list.
  assert.deepEqual(await app.texts('#view-watermark .chip .fn'), ['a.png', 'b.jpg']);

  await slide(page, '#wm-opacity2', '45');
  await page.fill('#wm-margin2', '');
  await app.start();
  assert.deepEqual((await app.calls('start_op')).map((s) => [s.op, s.params]), [['watermarkLogo',
    { logoPath: 'C:\\brand\\<i>logo.png', opacity: 0.45, pos: 'ml', margin: 24 }]]);
  await app.close();
});

test('a QR job may use a folder taken as a default by an earlier job', async () => {
  const app = await browser.openPage();
  await app.goto('gridcut');
  await app.dropFiles(['/pics/a.png']);
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [], errors: [], outDir: '/pics' });
  await app.goto('qrcode');
  await app.page.fill('#qr-texts', 'a\nb');
  await app.start();
  assert.deepEqual((await app.calls('start_op')).map((s) => [s.op, s.paths, s.outDir]),
    [['gridcut', ['/pics/a.png'], '/pics'], ['qrcode', [], '/pics']]);
  assert.equal(await app.text('#view-qrcode .progress-text'), '0 / 2');
  await app.close();
});

test('an icons job fails as an unknown operation and says so', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.goto('icons');
  await app.dropFiles(TWO_FILES);
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: false, error: '未知操作: icons', files: [], errors: [], outDir: '/out' });
  assert.deepEqual(await app.resultTexts('icons'), ['未知操作: icons']);
  await app.close();
});
