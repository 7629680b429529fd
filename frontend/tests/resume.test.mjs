// A page loaded afresh while the program runs (the shell reloads it when its web process dies)
// takes up the program's newest job through current_job: a running one with its progress, its
// 取消 and then its end; one that ended while the page was gone with its result, and its chain.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const startButtons = (app) => app.page.$$eval('[data-start]', (bs) => bs.map((b) => b.disabled));
const progressShown = (app, view) => app.page.isVisible(`#view-${view} [data-progress]`);
const activeView = (app) => app.page.$eval('section.view.active', (s) => s.id);

const running = (over = {}) => ({
  finished: null, jobId: 'job-5-2', op: 'batch', progress: null, running: true, total: 1, ...over,
});
const finished = (jobId, files, over = {}) => ({
  errors: [], files, jobId, ok: true, outDir: '/out', ...over,
});
const file = (name) => ({ name, path: '/out/' + name, bytes: 2048, note: null });

test('a page with no job to take up stays as it starts', async () => {
  const app = await browser.openPage();
  assert.deepEqual(await app.calls('current_job'), [{}]);
  assert.equal(await activeView(app), 'view-home');
  assert.ok((await startButtons(app)).every((d) => !d));
  // A failed call changes nothing either.
  await app.reload({ current_job: { err: 'Command current_job not found' } });
  assert.equal(await activeView(app), 'view-home');
  assert.ok((await startButtons(app)).every((d) => !d));
  // The view on screen comes back with the page; a stored name that is no view is ignored.
  await app.goto('watermark');
  await app.reload();
  assert.equal(await activeView(app), 'view-watermark');
  assert.equal(await app.page.$eval('.nav-item.active', (e) => e.dataset.view), 'watermark');
  await app.page.evaluate(() => sessionStorage.setItem('pixmarl-view', 'nosuch'));
  await app.reload();
  assert.equal(await activeView(app), 'view-home');
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('a running job shows its last progress and 取消 in its view, then its end', async () => {
  const progress = { current: 'c.png', done: 2, jobId: 'job-5-2', total: 10 };
  const app = await browser.openPage({ auto: { current_job: { ok: running({ progress }) } } });
  assert.equal(await activeView(app), 'view-batch');
  assert.equal(await progressShown(app, 'batch'), true);
  assert.equal(await app.text('#view-batch .progress-text'), '2 / 10 · c.png');
  assert.equal(await app.page.$eval('#view-batch .progress-bar > div', (e) => e.style.width), '20%');
  assert.ok((await startButtons(app)).every((d) => d));

  await app.page.click('#view-batch [data-progress] button.ghost');
  assert.deepEqual(await app.calls('cancel_op'), [{ jobId: 'job-5-2' }]);
  await app.emit('op-progress', { current: 'd.png', done: 3, jobId: 'job-5-2', total: 10 });
  assert.equal(await app.text('#view-batch .progress-text'), '3 / 10 · d.png');
  await app.emit('op-finished', finished('job-5-2', [file('Pixmarl批量处理-1.zip')]));
  assert.equal(await progressShown(app, 'batch'), false);
  assert.ok((await startButtons(app)).every((d) => !d));
  assert.equal(await app.text('#view-batch .ok-badge'), '✓ 完成，共 1 个输出');
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('a running job without progress yet shows the start total; events before the answer are kept', async () => {
  const app = await browser.openPage({ auto: { current_job: null } });
  await app.emit('op-progress', { current: 'b.png', done: 1, jobId: 'job-9-0', total: 3 });
  await app.emit('op-progress', { current: 'x', done: 1, jobId: 'job-other', total: 3 });
  assert.equal(await progressShown(app, 'resize'), false);
  await app.answer('current_job', running({ jobId: 'job-9-0', op: 'resize', total: 3 }));
  assert.equal(await activeView(app), 'view-resize');
  assert.equal(await app.text('#view-resize .progress-text'), '1 / 3 · b.png');

  // A job that ends between the call and its answer ends once.
  await app.reload({ current_job: null });
  await app.emit('op-finished', finished('job-9-0', [file('a.png')]));
  await app.answer('current_job', running({ jobId: 'job-9-0', op: 'resize', total: 3, progress: null }));
  assert.equal(await progressShown(app, 'resize'), false);
  assert.ok((await startButtons(app)).every((d) => !d));
  assert.equal(await app.text('#view-resize .ok-badge'), '✓ 完成，共 1 个输出');
  await app.close();
});

test('a job started on the page and ended while it was gone shows its result in its view', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.goto('convert');
  await app.dropFiles(['/p/a.png', '/p/b.png']);
  await app.start();
  assert.deepEqual((await app.calls('start_op')).map((c) => c.op), ['convert']);
  await app.goto('home');

  // Gone before the end: the reloaded page is told the job ended and goes to its view.
  const end = finished('job-1-1', [file('a.jpg')], { errors: [{ path: '/p/b.png', message: '图片解码失败: /p/b.png' }] });
  await app.reload({ current_job: { ok: running({ jobId: 'job-1-1', op: 'convert', total: 2, running: false, finished: end }) } });
  assert.equal(await activeView(app), 'view-convert');
  assert.equal(await app.text('#view-convert .ok-badge'), '✓ 完成，共 1 个输出');
  assert.deepEqual(await app.texts('#view-convert .error-item'), ['/p/b.png：图片解码失败: /p/b.png']);
  assert.ok((await startButtons(app)).every((d) => !d));

  // Gone again, its end already seen: the result is back in its view, and the view on screen
  // stays the one its user was on, the result's or another.
  const seen = { current_job: { ok: running({ jobId: 'job-1-1', op: 'convert', total: 2, running: false, finished: end }) } };
  await app.reload(seen);
  assert.equal(await activeView(app), 'view-convert');
  assert.equal(await app.text('#view-convert .ok-badge'), '✓ 完成，共 1 个输出');
  await app.goto('resize');
  await app.reload(seen);
  assert.equal(await activeView(app), 'view-resize');
  assert.equal(await app.text('#view-convert .ok-badge'), '✓ 完成，共 1 个输出');

  // An end whose payload the program could not keep shows as a failed job.
  await app.reload({ current_job: { ok: running({ jobId: 'job-3-0', op: 'flip', running: false, finished: null }) } });
  assert.deepEqual(await app.resultTexts('rotate'), ['任务失败']);
  await app.close();
});

test('a rotation whose flip is still to run goes on with it after a reload', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.goto('rotate');
  await app.page.selectOption('#ro-flip', 'v');
  await app.dropFiles(['/p/a.png', '/p/b.png']);
  await app.start();
  await app.goto('home');

  // The rotation is still running when the page comes back; its end starts the flip.
  await app.reload({
    current_job: { ok: running({ jobId: 'job-1-1', op: 'rotate', total: 2 }) },
    start_op: { ok: { jobId: 'job-1-2', total: 2 } },
  });
  assert.equal(await activeView(app), 'view-rotate');
  await app.emit('op-finished', finished('job-1-1', [file('a.png'), file('b.png')]));
  const starts = await app.calls('start_op');
  assert.deepEqual(starts, [{ op: 'flip', paths: ['/out/a.png', '/out/b.png'], outDir: '/out', params: { horizontal: false } }]);
  assert.deepEqual(await app.texts('#view-rotate .chip .fn'), ['a.png', 'b.png']);
  assert.equal(await app.text('#view-rotate .progress-text'), '0 / 2');

  // The flip's start is answered, then the page goes again: the flip, the newest job, runs on
  // and no other step is left.
  await app.reload({ current_job: { ok: running({ jobId: 'job-1-2', op: 'flip', total: 2 }) } });
  assert.equal(await activeView(app), 'view-rotate');
  await app.emit('op-finished', finished('job-1-2', [file('a-2.png'), file('b-2.png')]));
  assert.deepEqual(await app.calls('start_op'), []);
  assert.deepEqual(await app.texts('#view-rotate .result-item .fn'), ['a-2.png', 'b-2.png']);
  await app.close();
});

test('a rotation that ended while the page was gone starts its flip when the page comes back', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.goto('rotate');
  await app.page.selectOption('#ro-flip', 'h');
  await app.dropFiles(['/p/a.png']);
  await app.start();
  const rotated = { ok: running({ jobId: 'job-1-1', op: 'rotate', total: 1, running: false, finished: finished('job-1-1', [file('a.png')]) }) };
  await app.reload({ current_job: rotated, start_op: { err: '输出目录创建失败: Permission denied (os error 13)' } });
  assert.deepEqual(await app.calls('start_op'), [{ op: 'flip', paths: ['/out/a.png'], outDir: '/out', params: { horizontal: true } }]);
  assert.equal(await activeView(app), 'view-rotate');
  assert.deepEqual(await app.resultTexts('rotate'), ['输出目录创建失败: Permission denied (os error 13)']);
  // The step was tried: coming back again never starts it a second time.
  await app.reload({ current_job: rotated });
  assert.deepEqual(await app.calls('start_op'), []);
  assert.equal(await activeView(app), 'view-rotate');
  await app.close();
});

// How each view is set before its job starts, and what its controls show then; every value
// differs from the one the page loads with.
const SETTINGS = [
  {
    view: 'batch', op: 'batch',
    set: async (page) => {
      await page.selectOption('#ba-format', 'webp');
      await page.fill('#ba-quality', '40');
      await page.dispatchEvent('#ba-quality', 'input');
      await page.fill('#ba-maxside', '640');
      await page.fill('#ba-wm', '@我的名字');
    },
    shown: { '#ba-format': 'webp', '#ba-quality': '40', '#ba-quality-v': '40', '#ba-maxside': '640', '#ba-wm': '@我的名字' },
  },
  {
    view: 'convert', op: 'convert',
    set: async (page) => {
      await page.selectOption('#cv-resize-mode', 'force');
      await page.fill('#cv-resize-value', '800');
      await page.fill('#cv-resize-h', '600');
    },
    shown: { '#cv-resize-mode': 'force', '#cv-resize-value': '800', '#cv-resize-h': '600', '#cv-resize-value-w .lbl': '宽（px）', '#cv-resize-h-w:visible': true },
  },
  {
    view: 'split', op: 'split',
    set: async (page) => {
      await page.selectOption('#sp-by', 'height');
      await page.fill('#sp-value', '750');
    },
    shown: { '#sp-by': 'height', '#sp-value': '750', '#sp-value-label': '每段高度（px）' },
  },
  {
    view: 'watermark', op: 'watermarkLogo',
    set: async (page, app) => {
      await page.click('[data-wm-tab="logo"]');
      await app.setAuto('pick_images', { ok: { names: [], paths: ['/logos/mark.png'] } });
      await page.click('#wm-logo-pick');
      await page.click('#wm-pos [data-pos="tl"]');
      await page.fill('#wm-margin2', '12');
    },
    shown: { '#wm-logo-path': 'mark.png', '#wm-pos .pos-cell.on': 'tl', '#wm-margin2': '12', '#wm-logo-panel:visible': true, '#wm-text-panel:visible': false },
  },
  {
    view: 'pdf', op: 'pdf',
    set: (page) => page.check('input[name="pdf-mode"][value="native"]'),
    shown: { 'input[name="pdf-mode"]:checked': 'native' },
  },
  {
    view: 'icons', op: 'icons',
    set: async (page) => {
      await page.check('#ic-sizes input[value="16"]');
      await page.uncheck('#ic-sizes input[value="256"]');
      await page.uncheck('#cr-ico');
    },
    shown: { '#ic-sizes input:checked': '16,32,48,128', '#cr-ico:checked': false },
  },
];

// What the page shows for each entry of `shown`: a control's value, a text, whether it is there.
const READ_SHOWN = (shown) => Object.fromEntries(Object.keys(shown).map((key) => {
  const [selector, pseudo] = key.split(/:(?=visible$|checked$)/);
  const nodes = [...document.querySelectorAll(selector)];
  if (pseudo === 'visible') return [key, nodes.length > 0 && nodes.every((n) => n.getClientRects().length > 0)];
  if (pseudo === 'checked') {
    const on = nodes.filter((n) => n.checked);
    return [key, typeof shown[key] === 'boolean' ? on.length > 0 : on.map((n) => n.value).join()];
  }
  const n = nodes[0];
  if (!n) return [key, null];
  if (n.classList.contains('pos-cell')) return [key, n.dataset.pos];
  return [key, 'value' in n && n.tagName !== 'SPAN' && n.tagName !== 'DIV' && n.tagName !== 'LABEL' ? n.value : n.textContent];
}));

for (const c of SETTINGS) {
  test(`a reloaded ${c.view} view shows the files, folder and settings of its job`, async () => {
    const app = await browser.openPage();
    const { page } = app;
    await app.goto(c.view);
    await c.set(page, app);
    await app.dropFiles(['/pics/a.png', '/pics/b.png']);
    const before = await page.evaluate(READ_SHOWN, c.shown);
    assert.deepEqual(before, c.shown);
    await app.start();
    const [start] = await app.calls('start_op');
    assert.equal(start.op, c.op);

    // The user goes on while the job runs: other files, other settings, another view.
    await page.click(`#view-${c.view} .chip .x`);
    await app.dropFiles(['/pics/c.png']);
    await app.page.evaluate(() => {
      for (const n of document.querySelectorAll('section.view input, section.view select, section.view textarea')) {
        if (n.type === 'checkbox' || n.type === 'radio') n.checked = !n.checked;
        else if (n.tagName !== 'SELECT') n.value = '1';
      }
    });
    await app.goto('home');

    const job = running({ jobId: 'job-1-1', op: c.op, total: 2 });
    await app.reload({ current_job: { ok: job } });
    assert.equal(await activeView(app), 'view-' + c.view);
    assert.deepEqual(await app.texts(`#view-${c.view} .chip .fn`), ['a.png', 'b.png']);
    assert.equal(await app.text(`#view-${c.view} [data-files] h2`), c.view === 'pdf' ? '图片（按顺序，共 2 张）' : '图片（共 2 张）');
    assert.equal(await app.text(`#view-${c.view} [data-outdir] .path`), '/pics');
    assert.deepEqual(await page.evaluate(READ_SHOWN, c.shown), c.shown);
    // The files are probed again.
    assert.deepEqual((await app.calls('probe_images')).map((a) => a.paths), [['/pics/a.png', '/pics/b.png']]);

    // After its end, a reload shows them again with the result.
    await app.emit('op-finished', finished('job-1-1', [file('a.png')]));
    await app.reload({ current_job: { ok: { ...job, running: false, finished: finished('job-1-1', [file('a.png')]) } } });
    assert.deepEqual(await app.texts(`#view-${c.view} .chip .fn`), ['a.png', 'b.png']);
    assert.deepEqual(await page.evaluate(READ_SHOWN, c.shown), c.shown);
    assert.deepEqual(app.pageErrors, []);
    await app.close();
  });
}

test('a job the page knows nothing of leaves the files and settings as the page starts', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.reload({ current_job: { ok: running({ jobId: 'job-2-9', op: 'batch', total: 3 }) } });
  assert.equal(await activeView(app), 'view-batch');
  assert.equal(await app.text('#view-batch [data-files] h2'), '图片（共 0 张）');
  assert.equal(await page_value(app, '#ba-format'), '');
  assert.equal(await app.text('#view-batch [data-outdir] .path'), '/out');
  await app.close();
});

const page_value = (app, selector) => app.page.$eval(selector, (n) => n.value);

test('a reloaded page brings the running job\'s progress into view below its files', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.goto('batch');
  await app.dropFiles(Array.from({ length: 90 }, (_, i) => `/pics/picture-${i}.png`));
  await app.start();
  await app.reload({ current_job: { ok: running({ jobId: 'job-1-1', total: 1 }) } });
  assert.equal(await app.text('#view-batch [data-files] h2'), '图片（共 90 张）');
  const inView = await app.page.evaluate(() => {
    const work = document.querySelector('.work').getBoundingClientRect();
    const card = document.querySelector('#view-batch [data-progress]').getBoundingClientRect();
    return card.height > 0 && card.top >= work.top && card.bottom <= work.bottom;
  });
  assert.equal(inView, true);
  await app.close();
});
