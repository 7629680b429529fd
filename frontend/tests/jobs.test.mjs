// Job control: the start step, the progress card, results, per-file errors,
// failures, cancelling, the rotate-then-flip chain, and job events that arrive
// before start_op's answer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, SHOT_DIR } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function pageWithFiles(view, paths = ['/pics/a.png', '/pics/b.jpg', '/pics/c.png']) {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.goto(view);
  await app.dropFiles(paths);
  return app;
}

const startButtons = (app) => app.page.$$eval('[data-start]', (bs) => bs.map((b) => b.disabled));
const progressShown = (app, view) => app.page.isVisible(`#view-${view} [data-progress]`);
const barWidth = (app, view) => app.page.$eval(`#view-${view} .progress-bar > div`, (e) => e.style.width);

test('a job runs from its start through its progress to its results', async () => {
  const app = await pageWithFiles('gridcut');
  await app.setAuto('start_op', null);
  await app.start();
  assert.deepEqual(await app.calls('start_op'), [{ op: 'gridcut', paths: ['/pics/a.png', '/pics/b.jpg', '/pics/c.png'], outDir: '/out', params: {} }]);
  assert.equal(await progressShown(app, 'gridcut'), false); // starting: nothing yet
  assert.ok((await startButtons(app)).every((d) => !d));

  await app.answer('start_op', { jobId: 'job-7-0', total: 1 });
  assert.equal(await progressShown(app, 'gridcut'), true);
  assert.equal(await app.text('#view-gridcut .progress-text'), '0 / 1');
  assert.equal(await barWidth(app, 'gridcut'), '0%');
  assert.ok((await startButtons(app)).every((d) => d));
  const look = await app.page.$eval('#view-convert [data-start]', (b) => [getComputedStyle(b).opacity, getComputedStyle(b).cursor]);
  assert.deepEqual(look, ['0.45', 'not-allowed']);

  // A click on a disabled start button, or while busy, starts nothing.
  await app.page.click('#view-gridcut [data-start]', { force: true });
  assert.equal((await app.calls('start_op')).length, 1);

  await app.emit('op-progress', { jobId: 'job-7-0', done: 1, total: 3, current: 'b.jpg' });
  assert.equal(await app.text('#view-gridcut .progress-text'), '1 / 3 · b.jpg');
  assert.equal(await barWidth(app, 'gridcut'), '33%');
  await app.emit('op-progress', { jobId: 'job-other', done: 3, total: 3, current: 'x' });
  assert.equal(await app.text('#view-gridcut .progress-text'), '1 / 3 · b.jpg');
  await app.emit('op-progress', { jobId: 'job-7-0', done: 2, total: 3, current: '' });
  assert.equal(await app.text('#view-gridcut .progress-text'), '2 / 3');
  await app.emit('op-progress', { jobId: 'job-7-0', done: 0, total: 0, current: '' });
  assert.equal(await app.text('#view-gridcut .progress-text'), '0 / 1');
  assert.equal(await barWidth(app, 'gridcut'), '0%');

  await app.emit('op-finished', { jobId: 'job-other', ok: false, error: 'x', files: [], errors: [], outDir: '/out' });
  assert.equal(await progressShown(app, 'gridcut'), true);

  const files = [
    { name: 'a-1.png', path: '/out/a-1.png', bytes: 0, note: null },
    { name: 'a-2.png', path: '/out/a-2.png', bytes: 1023, note: '' },
    { name: 'a-3.png', path: '/out/a-3.png', bytes: 1536, note: '原图更小，已保留原图' },
    { name: 'a-4.png', path: '/out/a-4.png', bytes: 1048575, note: null },
    { name: 'a-5.png', path: '/out/a-5.png', bytes: 1048576, note: null },
    { name: 'a-6.png', path: '/out/a-6.png', bytes: 5 * 1048576 + 123456, note: null },
  ];
  await app.emit('op-finished', { jobId: 'job-7-0', ok: true, files,
    errors: [{ path: '/pics/c.png', message: '图片解码失败: /pics/c.png' }], outDir: '/out' });
  assert.equal(await progressShown(app, 'gridcut'), false);
  assert.ok((await startButtons(app)).every((d) => !d));
  assert.equal(await app.text('#view-gridcut .ok-badge'), '✓ 完成，共 6 个输出');
  assert.deepEqual(await app.texts('#view-gridcut .result-item .sz'),
    ['0 B', '1023 B', '1.5 KB', '1024.0 KB', '1.00 MB', '5.12 MB']);
  assert.deepEqual(await app.page.$$eval('#view-gridcut .result-item', (items) => items.map((i) => i.querySelector('.note')?.textContent ?? null)),
    [null, null, 'ⓘ 原图更小，已保留原图', null, null, null]);
  assert.equal(await app.page.getAttribute('#view-gridcut .result-item .note', 'title'), '原图更小，已保留原图');
  assert.equal(await app.page.getAttribute('#view-gridcut .result-item .fn', 'title'), '/out/a-1.png');
  assert.deepEqual(await app.page.$$eval('#view-gridcut [data-results] > *', (els) => els.map((e) => e.className)),
    ['ok-badge', 'result-list', 'error-item']);
  assert.equal(await app.text('#view-gridcut .error-item'), '/pics/c.png：图片解码失败: /pics/c.png');
  const colours = await app.page.evaluate(() => ({
    badge: getComputedStyle(document.querySelector('#view-gridcut .ok-badge')).color,
    error: getComputedStyle(document.querySelector('#view-gridcut .error-item')).color,
    note: getComputedStyle(document.querySelector('#view-gridcut .result-item .note')).color,
  }));
  assert.deepEqual(colours, { badge: 'rgb(52, 211, 153)', error: 'rgb(248, 113, 113)', note: 'rgb(251, 191, 36)' });

  // "打开" shows the file's folder; a refusal is said beside its entry, once however often it
  // comes, and every result stays. One that opens again takes its note away.
  const list = () => app.page.$$eval('#view-gridcut .result-list > *', (els) => els.map((e) =>
    e.classList.contains('result-item') ? e.querySelector('.fn').textContent : e.className + ': ' + e.textContent));
  const names = files.map((f) => f.name);
  const open = (i) => app.page.locator('#view-gridcut .result-item .open').nth(i);
  await open(2).click();
  assert.deepEqual(await app.calls('open_path'), [{ path: '/out/a-3.png' }]);
  await app.setAuto('open_path', { err: '路径不存在: /out/a-1.png' });
  await open(0).click();
  await open(0).click();
  await app.settle();
  assert.deepEqual(await list(), [names[0], 'error-item open-error: 路径不存在: /out/a-1.png', ...names.slice(1)]);
  assert.equal(await app.page.getAttribute('.open-error', 'role'), 'alert');
  await app.setAuto('open_path', { err: '无法打开文件夹（没有找到文件管理器）: /out' });
  await open(5).focus();
  await app.page.keyboard.press('Enter');
  await app.settle();
  assert.deepEqual(await list(), [names[0], 'error-item open-error: 路径不存在: /out/a-1.png', ...names.slice(1),
    'error-item open-error: 无法打开文件夹（没有找到文件管理器）: /out']);
  assert.equal(await app.page.evaluate(() => document.activeElement.closest('.result-item').querySelector('.fn').textContent), 'a-6.png');
  await app.setAuto('open_path', { ok: { ok: true } });
  await open(0).click();
  await app.settle();
  assert.deepEqual(await list(), [...names, 'error-item open-error: 无法打开文件夹（没有找到文件管理器）: /out']);
  assert.equal(await app.text('#view-gridcut .ok-badge'), '✓ 完成，共 6 个输出');
  assert.deepEqual(await app.texts('#view-gridcut [data-results] > .error-item'), ['/pics/c.png：图片解码失败: /pics/c.png']);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('results stay in the view that started the job while another view is on screen', async () => {
  const app = await pageWithFiles('crop');
  await app.start();
  await app.goto('home');
  await app.emit('op-progress', { jobId: 'job-1-1', done: 1, total: 3, current: 'a.png' });
  assert.equal(await app.page.$eval('#view-crop .progress-text', (e) => e.textContent), '1 / 3 · a.png');
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, errors: [], outDir: '/out',
    files: [{ name: 'a.png', path: '/out/a.png', bytes: 10, note: null }] });
  await app.goto('convert');
  assert.deepEqual(await app.resultTexts('convert'), []);
  await app.goto('crop');
  assert.equal(await app.text('#view-crop .ok-badge'), '✓ 完成，共 1 个输出');
  await app.close();
});

const FAILURES = [
  ['an error text', { error: '未知操作: icons' }, '未知操作: icons'],
  ['an empty error', { error: '' }, '任务失败'],
  ['no error at all', {}, '任务失败'],
];

for (const [what, extra, shown] of FAILURES) {
  test(`a failed job with ${what} shows "${shown}" as the only result`, async () => {
    const app = await pageWithFiles('compress');
    await app.start();
    await app.emit('op-finished', { jobId: 'job-1-1', ok: false, files: [], errors: [], outDir: '/out', ...extra });
    assert.deepEqual(await app.page.$$eval('#view-compress [data-results] > *', (els) => els.map((e) => [e.className, e.textContent])),
      [['error-item', shown]]);
    assert.ok((await startButtons(app)).every((d) => !d));
    await app.close();
  });
}

test('a job whose every file failed shows only error items; an empty job shows nothing', async () => {
  const app = await pageWithFiles('resize');
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [], outDir: '/out',
    errors: [{ path: '/pics/a.png', message: 'm1' }, { path: '/pics/b.jpg', message: 'm2' }] });
  assert.deepEqual(await app.page.$$eval('#view-resize [data-results] > *', (els) => els.map((e) => [e.className, e.textContent])),
    [['error-item', '/pics/a.png：m1'], ['error-item', '/pics/b.jpg：m2']]);
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-2', ok: true, files: [], errors: [], outDir: '/out' });
  assert.deepEqual(await app.resultTexts('resize'), []);
  await app.close();
});

test('a refused start leaves the page idle and shows the refusal', async () => {
  const app = await pageWithFiles('convert');
  await app.setAuto('start_op', { err: '已有任务在执行，请等它完成或取消' });
  await app.start();
  assert.deepEqual(await app.resultTexts('convert'), ['已有任务在执行，请等它完成或取消']);
  assert.equal(await progressShown(app, 'convert'), false);
  assert.ok((await startButtons(app)).every((d) => !d));
  await app.close();
});

test('"op-finished" before the start answer is applied once the answer names the job', async () => {
  const app = await pageWithFiles('icons');
  await app.setAuto('start_op', null);
  await app.start();
  await app.emit('op-progress', { jobId: 'job-9-4', done: 0, total: 3, current: 'a.png' });
  await app.emit('op-finished', { jobId: 'job-9-4', ok: false, error: '未知操作: icons', files: [], errors: [], outDir: '/out' });
  await app.emit('op-finished', { jobId: 'job-9-5', ok: false, error: 'someone else', files: [], errors: [], outDir: '/out' });
  assert.deepEqual(await app.resultTexts('icons'), []);
  await app.answer('start_op', { jobId: 'job-9-4', total: 3 });
  assert.deepEqual(await app.resultTexts('icons'), ['未知操作: icons']);
  assert.equal(await progressShown(app, 'icons'), false);
  assert.ok((await startButtons(app)).every((d) => !d));

  // The page is idle again: the next job starts and reports normally, and the
  // held events of the other job are gone.
  await app.setAuto('start_op', { ok: { jobId: 'job-9-5', total: 3 } });
  await app.start();
  assert.equal(await progressShown(app, 'icons'), true);
  assert.equal(await app.text('#view-icons .progress-text'), '0 / 3');
  await app.close();
});

test('progress held before the start answer shows once the answer arrives', async () => {
  const app = await pageWithFiles('batch');
  await app.setAuto('start_op', null);
  await app.start();
  await app.emit('op-progress', { jobId: 'job-3-0', done: 1, total: 3, current: 'a.png' });
  await app.emit('op-progress', { jobId: 'job-3-0', done: 2, total: 3, current: 'b.jpg' });
  await app.answer('start_op', { jobId: 'job-3-0', total: 1 });
  assert.equal(await app.text('#view-batch .progress-text'), '2 / 3 · b.jpg');
  assert.equal(await progressShown(app, 'batch'), true);
  await app.close();
});

test('cancel sends cancel_op for the running job, whichever view started earlier jobs', async () => {
  const app = await pageWithFiles('resize');
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [], errors: [], outDir: '/out' });
  await app.goto('batch');
  await app.start();
  await app.page.click('#view-batch [data-progress] button.ghost');
  assert.deepEqual(await app.calls('cancel_op'), [{ jobId: 'job-1-2' }]);
  assert.equal(await progressShown(app, 'batch'), true); // nothing changes until the job ends
  await app.emit('op-finished', { jobId: 'job-1-2', ok: false, error: '已取消', files: [], errors: [], outDir: '/out' });
  assert.deepEqual(await app.resultTexts('batch'), ['已取消']);
  await app.close();
});

test('rotate with a flip runs the flip on the rotated files as a second job', async () => {
  const app = await pageWithFiles('rotate');
  await app.page.selectOption('#ro-flip', 'v');
  await app.setAuto('probe_images', null);
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, outDir: '/out',
    files: ['a', 'b', 'c'].map((n) => ({ name: n + '.png', path: '/out/' + n + '.png', bytes: 1, note: null })),
    errors: [{ path: '/pics/x.png', message: 'first job error' }] });
  const starts = await app.calls('start_op');
  assert.deepEqual(starts.map((s) => [s.op, s.params, s.paths]), [
    ['rotate', { deg: 90 }, ['/pics/a.png', '/pics/b.jpg', '/pics/c.png']],
    ['flip', { horizontal: false }, ['/out/a.png', '/out/b.png', '/out/c.png']],
  ]);
  assert.deepEqual(await app.texts('#view-rotate .chip .fn'), ['a.png', 'b.png', 'c.png']);
  assert.deepEqual(await app.resultTexts('rotate'), []); // the first job's results are never shown
  assert.equal(await app.text('#view-rotate .progress-text'), '0 / 3');
  await app.emit('op-finished', { jobId: 'job-1-2', ok: true, outDir: '/out',
    files: [{ name: 'a-2.png', path: '/out/a-2.png', bytes: 1, note: null }],
    errors: [{ path: '/out/b.png', message: 'second job error' }] });
  assert.deepEqual(await app.texts('#view-rotate .result-item .fn'), ['a-2.png']);
  assert.deepEqual(await app.texts('#view-rotate .error-item'), ['/out/b.png：second job error']);
  await app.close();
});

test('a chain whose first job finishes before its start answer still runs its second job', async () => {
  const app = await pageWithFiles('rotate', ['/pics/a.png']);
  await app.page.selectOption('#ro-flip', 'h');
  await app.setAuto('start_op', null);
  await app.start();
  await app.emit('op-finished', { jobId: 'job-5-0', ok: true, errors: [], outDir: '/out',
    files: [{ name: 'a.png', path: '/out/a.png', bytes: 1, note: null }] });
  await app.answer('start_op', { jobId: 'job-5-0', total: 1 });
  // The second job's own events come before its answer too.
  await app.emit('op-finished', { jobId: 'job-5-1', ok: true, errors: [], outDir: '/out',
    files: [{ name: 'a-2.png', path: '/out/a-2.png', bytes: 2048, note: null }] });
  assert.deepEqual((await app.calls('start_op')).map((s) => s.op), ['rotate', 'flip']);
  await app.answer('start_op', { jobId: 'job-5-1', total: 1 });
  assert.deepEqual(await app.texts('#view-rotate .result-item .fn'), ['a-2.png']);
  assert.equal(await progressShown(app, 'rotate'), false);
  assert.ok((await startButtons(app)).every((d) => !d));
  await app.close();
});

test('a chain whose first job wrote nothing shows that job; a refused second step ends the chain', async () => {
  const app = await pageWithFiles('rotate', ['/pics/a.png']);
  await app.page.selectOption('#ro-flip', 'h');
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [], outDir: '/out',
    errors: [{ path: '/pics/a.png', message: 'bad' }] });
  assert.deepEqual(await app.resultTexts('rotate'), ['/pics/a.png：bad']);
  assert.equal((await app.calls('start_op')).length, 1);

  await app.setAuto('start_op', { ok: { jobId: 'job-2-1', total: 1 } });
  await app.start();
  await app.setAuto('start_op', { err: '输出目录创建失败: Permission denied (os error 13)' });
  await app.emit('op-finished', { jobId: 'job-2-1', ok: true, errors: [], outDir: '/out',
    files: [{ name: 'a.png', path: '/out/a.png', bytes: 1, note: null }] });
  assert.deepEqual(await app.resultTexts('rotate'), ['输出目录创建失败: Permission denied (os error 13)']);
  assert.deepEqual(await app.texts('#view-rotate .chip .fn'), ['a.png']);
  assert.ok((await startButtons(app)).every((d) => !d));
  await app.close();
});

test('the dark theme: screenshot of a tool view with files, progress and results', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/home/ann/图片/导出' } });
  await app.goto('convert');
  await app.dropFiles(['/home/ann/photos/IMG_2041.jpg', '/home/ann/photos/a-very-long-file-name-from-the-camera-roll-2024-08-17-holiday.png',
    '/home/ann/photos/broken.gif', '/home/ann/photos/<img src=x onerror=alert(1)>.png']);
  await app.page.selectOption('#cv-resize-mode', 'force');
  await app.start();
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, outDir: '/home/ann/图片/导出',
    files: [
      { name: 'IMG_2041.jpg', path: '/home/ann/图片/导出/IMG_2041.jpg', bytes: 734003, note: null },
      { name: 'a-very-long-file-name-from-the-camera-roll-2024-08-17-holiday.jpg', path: '/x', bytes: 2400000, note: '原图更小，已保留原图' },
    ],
    errors: [{ path: '/home/ann/photos/broken.gif', message: '图片解码失败: /home/ann/photos/broken.gif' }] });
  await app.goto('batch');
  await app.dropFiles([]);
  await app.start();
  await app.emit('op-progress', { jobId: 'job-1-2', done: 2, total: 4, current: 'broken.gif' });
  await app.goto('convert');
  mkdirSync(SHOT_DIR, { recursive: true });
  await app.page.setViewportSize({ width: 960, height: 1100 });
  await app.page.screenshot({ path: join(SHOT_DIR, 'convert-results.png') });
  await app.goto('batch');
  await app.page.screenshot({ path: join(SHOT_DIR, 'batch-progress.png') });
  await app.close();
});
