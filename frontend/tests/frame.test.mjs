// The page frame: navigation, home cards, view switching, the version labels,
// the browser-preview mode, the stored output folder and the logo picture.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, SHOT_DIR } from './harness.mjs';

const VIEWS = ['home', 'convert', 'compress', 'resize', 'crop', 'rotate', 'batch', 'watermark', 'exif',
  'qrcode', 'icons', 'pdf', 'stitch', 'split', 'gridcut'];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('the navigation lists the fifteen views in order and the home view is shown at load', async () => {
  const app = await browser.openPage();
  const { page } = app;
  assert.deepEqual(await page.$$eval('.nav-item', (els) => els.map((e) => e.dataset.view)), VIEWS);
  assert.deepEqual(await page.$$eval('section.view', (els) => els.map((e) => e.id)), VIEWS.map((v) => 'view-' + v));
  assert.deepEqual(await page.$$eval('.nav-item', (els) => els.map((e) => e.textContent)), ['🏠首页', '🔄格式转换', '📉图片压缩', '📐尺寸调整', '✂️裁剪',
    '🔁旋转翻转', '📦批量处理', '💧加水印', '🔍EXIF', '🤳二维码', '🧩图标集', '📄合成 PDF', '🧵长图拼接',
    '🍰长图分割', '▦九宫格']);
  assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.dataset.view)), ['home']);
  assert.deepEqual(await page.$$eval('section.view', (els) => els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id)),
    ['view-home']);
  assert.equal(await page.title(), 'Toolvane Pixmarl');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  assert.equal(await page.$eval('body > :last-child', (e) => e.tagName + ' ' + e.getAttribute('src')), 'SCRIPT app.js');
  // Nothing of the script leaks into the global scope.
  assert.deepEqual(await page.evaluate(() => ['state', 'invoke', 'switchView', 'COLLECT'].filter((k) => k in window)), []);
  await app.close();
});

test('the home cards follow the navigation and each opens its view', async () => {
  const app = await browser.openPage();
  const { page } = app;
  const cards = await page.$$eval('.home-card', (els) => els.map((e) => e.dataset.goto));
  assert.deepEqual(cards, VIEWS.slice(1));
  assert.deepEqual(await app.texts('.home-card .note'), ['png/jpg/webp/bmp/tiff/gif 互转', '同格式重编码瘦身',
    '等比缩放 / 强制宽高', '像素级精确裁剪', '旋转 + 镜像一步到位', '统一处理打包 zip', '文字 / LOGO 九宫格定位',
    '查看与一键清理隐私', '多行文本批量生成', '多尺寸 PNG + .ico', '多图合一，JPG 直嵌', '纵向 / 横向合并',
    '按高度或份数', '一键切 3×3']);
  assert.equal(await app.text('.home-hero h1'), 'Toolvane Pixmarl');
  assert.equal(await app.text('.home-sec'), '选择一个功能开始');
  assert.match(await app.text('.home-hero p'), /全部处理在本机完成，不联网、不上传，没有数量限制。$/);

  await page.click('.home-card[data-goto="gridcut"]');
  assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.textContent)), ['▦九宫格']);
  assert.deepEqual(await page.$$eval('section.view.active', (els) => els.map((e) => e.id)), ['view-gridcut']);
  assert.equal(await page.isVisible('#view-gridcut h1'), true);
  assert.equal(await page.isVisible('#view-home'), false);

  for (const view of ['qrcode', 'home', 'stitch']) {
    await app.goto(view);
    assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.dataset.view)), [view]);
    assert.deepEqual(await page.$$eval('section.view.active', (els) => els.map((e) => e.id)), ['view-' + view]);
  }
  await app.close();
});

test('every tool view has its skeleton in order', async () => {
  const app = await browser.openPage();
  const shapes = await app.page.$$eval('section.view:not(#view-home)', (sections) => sections.map((s) => ({
    id: s.id,
    parts: Array.from(s.children).map((c) => {
      for (const a of ['data-files', 'data-outdir', 'data-progress', 'data-results']) if (c.hasAttribute(a)) return a;
      if (c.classList.contains('actions')) return 'actions:' + c.querySelectorAll('[data-start].primary').length;
      return c.tagName === 'H1' ? 'h1' : c.className;
    }),
    ordered: s.querySelector('[data-files]')?.hasAttribute('ordered') ?? null,
  })));
  for (const { id, parts, ordered } of shapes) {
    const params = parts.filter((p) => p === 'card');
    const expected = ['h1', 'desc'];
    if (id !== 'view-qrcode') expected.push('data-files');
    expected.push(...params, 'data-outdir', 'actions:1', 'data-progress', 'data-results');
    assert.deepEqual(parts, expected, id);
    assert.equal(params.length, { 'view-gridcut': 0, 'view-qrcode': 2 }[id] ?? 1, id);
    assert.equal(ordered, id === 'view-qrcode' ? null : (id === 'view-pdf' || id === 'view-stitch'), id);
  }
  await app.close();
});

test('the version answer fills the sidebar and the home badge', async () => {
  const app = await browser.openPage();
  assert.equal(await app.text('#foot-version'), 'v1.1.0');
  assert.equal(await app.text('#home-version'), 'v1.1.0');
  assert.deepEqual(await app.calls('app_version'), [{}]);
  await app.close();
});

test('outside the application window the page renders with the warn bar and refuses every call', async () => {
  const app = await browser.openPage({ withShell: false });
  const { page } = app;
  assert.equal(await page.isVisible('#warnbar'), true);
  assert.equal(await app.text('#foot-version'), 'v?');
  assert.equal(await app.text('#home-version'), '');
  assert.equal(await page.locator('.home-card').count(), 14);

  await app.goto('convert');
  await page.click('#view-convert .drop');
  await app.settle();
  assert.deepEqual(await app.resultTexts('convert'), ['浏览器预览模式不可用']);
  assert.equal(await page.getAttribute('#view-convert [data-results] > div', 'class'), 'error-item');

  await page.click('#view-convert [data-outdir] button');
  await app.settle();
  assert.deepEqual(await app.resultTexts('convert'), ['浏览器预览模式不可用']);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('with the shell the warn bar stays hidden', async () => {
  const app = await browser.openPage();
  assert.equal(await app.page.isVisible('#warnbar'), false);
  await app.close();
});

test('a stored output folder shows in every card; without one the folder starts empty', async () => {
  const stored = await browser.openPage({ storage: { 'vqx-outdir': '/home/ann/导出' } });
  assert.deepEqual(new Set(await stored.texts('[data-outdir] .path')), new Set(['/home/ann/导出']));
  assert.equal(await stored.page.locator('[data-outdir]').count(), 14);
  await stored.close();

  const fresh = await browser.openPage();
  assert.deepEqual(new Set(await fresh.texts('[data-outdir] .path')), new Set(['未选择（默认输出到第一张图所在目录）']));
  assert.equal(await fresh.page.getAttribute('#view-convert [data-outdir] .path', 'title'), '');
  await fresh.close();
});

test('the logo is a 256×256 8-bit RGBA PNG used as icon and in the brand block', async () => {
  const png = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'logo.png'));
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), 256);
  assert.equal(png.readUInt32BE(20), 256);
  assert.equal(png[24], 8); // bit depth
  assert.equal(png[25], 6); // RGBA

  const app = await browser.openPage();
  const { page } = app;
  assert.equal(await page.getAttribute('link[rel=icon]', 'href'), 'logo.png');
  const sizes = await page.$$eval('.brand img, .home-hero img', (imgs) => imgs.map((i) => {
    const s = getComputedStyle(i);
    return [i.naturalWidth, s.width, s.borderTopLeftRadius];
  }));
  assert.deepEqual(sizes, [[256, '34px', '8px'], [256, '56px', '12px']]);
  await app.close();
});

test('the dark theme: screenshot of the home view', async () => {
  const app = await browser.openPage();
  const { page } = app;
  const colours = await page.evaluate(() => {
    const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundColor;
    return { body: bg('body'), sidebar: bg('.sidebar'), card: bg('.home-card'), active: bg('.nav-item.active') };
  });
  assert.deepEqual(colours, {
    body: 'rgb(11, 15, 20)', sidebar: 'rgb(14, 20, 29)', card: 'rgb(18, 25, 36)', active: 'rgb(26, 35, 50)',
  });
  assert.equal(await page.$eval('.sidebar', (e) => e.getBoundingClientRect().width), 172);
  mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SHOT_DIR, 'home.png') });
  await app.close();
});
