// The page with the keyboard alone: Tab reaches the navigation, the home cards and the drop box
// in the page's order and never anything hidden; Enter and Space act on them; the focus ring
// shows; the focus stays put while the file list is drawn anew; the close dialog keeps the
// keyboard inside itself.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// The focused element: a short name, and whether a person can see it.
const FOCUSED = `(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return null;
  const r = a.getBoundingClientRect();
  const name = a.dataset.view ? 'nav:' + a.dataset.view
    : a.dataset.goto ? 'card:' + a.dataset.goto
    : a.id ? '#' + a.id
    : a.classList.contains('drop') ? 'drop'
    : a.tagName.toLowerCase() + ':' + a.textContent.trim().slice(0, 8);
  return { name, visible: r.width > 0 && r.height > 0 && !a.closest('[hidden], .hidden'), inert: !!a.closest('[inert]') };
})()`;
const focused = (app) => app.page.evaluate(FOCUSED);

// Presses Tab (or Shift+Tab) n times and lists what took the focus.
async function tabs(app, n, key = 'Tab') {
  const seen = [];
  for (let i = 0; i < n; i += 1) {
    await app.page.keyboard.press(key);
    seen.push(await focused(app));
  }
  return seen;
}

const VIEWS = ['home', 'convert', 'compress', 'resize', 'crop', 'rotate', 'batch', 'watermark', 'exif',
  'qrcode', 'icons', 'pdf', 'stitch', 'split', 'gridcut'];

test('from the start, Tab goes through the navigation and the home cards and nothing hidden', async () => {
  const app = await browser.openPage();
  const seen = await tabs(app, 29);
  assert.deepEqual(seen.map((s) => s.name), [
    ...VIEWS.map((v) => 'nav:' + v),
    ...VIEWS.slice(1).map((v) => 'card:' + v),
  ]);
  assert.ok(seen.every((s) => s.visible && !s.inert));
  await app.close();
});

test('in every view, a whole round of Tab reaches the navigation and the drop box and only what shows', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  await app.dropFiles(['/p/a.png', '/p/b.png']);
  for (const view of VIEWS.slice(1)) {
    await app.goto(view);
    await app.page.focus('.nav-item[data-view="home"]');
    // One round: until the focus leaves the page (the browser's own stops) or comes round.
    const round = [await focused(app)];
    for (let i = 0; i < 80; i += 1) {
      await app.page.keyboard.press('Tab');
      const now = await focused(app);
      if (!now || (round.length > 0 && now.name === round[0].name)) break;
      round.push(now);
    }
    const hidden = round.filter((s) => !s.visible).map((s) => s.name);
    assert.deepEqual(hidden, [], view);
    const names = round.map((s) => s.name);
    assert.deepEqual(names.slice(0, 15), VIEWS.map((v) => 'nav:' + v), view);
    if (view !== 'qrcode') assert.equal(names[15], 'drop', view);
    assert.ok(names.includes('button:选择目录…'), view);
    const start = await app.page.$eval(`#view-${view} [data-start]`, (b) => b.textContent.trim().slice(0, 8));
    assert.equal(names[names.length - 1], 'button:' + start, view);
  }
  await app.close();
});

test('Enter and Space act on navigation entries, home cards and drop boxes', async () => {
  const app = await browser.openPage();
  const { page } = app;
  const activeView = () => page.$eval('.nav-item.active', (e) => e.dataset.view);

  await page.focus('.nav-item[data-view="compress"]');
  await page.keyboard.press('Enter');
  assert.equal(await activeView(), 'compress');
  await page.focus('.nav-item[data-view="home"]');
  await page.keyboard.press('Space');
  assert.equal(await activeView(), 'home');
  // Space never scrolls the navigation or the page.
  assert.equal(await page.$eval('.nav', (e) => e.scrollTop), 0);

  // A card opens its view; the keyboard goes on from its top, the drop box.
  await page.focus('.home-card[data-goto="stitch"]');
  await page.keyboard.press('Space');
  assert.equal(await activeView(), 'stitch');
  await page.keyboard.press('Tab');
  assert.equal((await focused(app)).name, 'drop');
  assert.equal(await page.$eval('#view-stitch .drop', (e) => e === document.activeElement), true);

  // The drop box opens the file dialog with either key; held Enter opens it once.
  await app.setAuto('pick_images', { ok: { names: [], paths: [] } });
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await page.keyboard.down('Enter');
  await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  assert.equal((await app.calls('pick_images')).length, 3);

  // Roles for the ones that are not buttons by their element.
  assert.deepEqual(await page.$$eval('.nav-item, .home-card, #view-stitch .drop',
    (els) => [...new Set(els.map((e) => e.getAttribute('role') + '/' + e.tabIndex))]), ['button/0']);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('the focus ring of navigation entries, home cards and drop boxes is the buttons\' ring', async () => {
  const app = await browser.openPage();
  const { page } = app;
  const ring = (selector) => page.$eval(selector, (e) => {
    const s = getComputedStyle(e);
    return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
  });
  await page.keyboard.press('Tab');
  const nav = await ring('.nav-item[data-view="home"]');
  assert.deepEqual(nav, ['solid', '2px', 'rgb(167, 139, 250)', '2px']);
  await page.focus('.home-card[data-goto="convert"]');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.deepEqual(await ring('.home-card[data-goto="convert"]'), nav);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  assert.deepEqual(await ring('#view-convert .drop'), nav);
  for (let i = 0; i < 10 && await page.evaluate(() => document.activeElement.tagName !== 'BUTTON'); i += 1) {
    await page.keyboard.press('Tab');
  }
  const buttonRing = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [document.activeElement.tagName, s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
  });
  assert.deepEqual(buttonRing, ['BUTTON', ...nav]);
  // A click with the pointer shows no ring.
  await page.click('.nav-item[data-view="crop"]');
  assert.equal((await ring('.nav-item[data-view="crop"]'))[0], 'none');
  await app.close();
});

test('the focus stays on the drop box, the moved chip or the next chip while the list is drawn anew', async () => {
  const app = await browser.openPage();
  const { page } = app;
  await app.goto('pdf');
  await app.setAuto('pick_images', { ok: { names: [], paths: ['/p/a.png', '/p/b.png', '/p/c.png'] } });
  await page.focus('#view-pdf .drop');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#view-pdf .chip').count(), 3);
  assert.equal((await focused(app)).name, 'drop');

  // ↓ on a: a moves down and keeps the focus on its ↓.
  const chipOf = () => page.evaluate(() => {
    const chip = document.activeElement.closest('.chip');
    return chip && [chip.querySelector('.fn').textContent, document.activeElement.textContent];
  });
  await page.keyboard.press('Tab'); // a ↑
  await page.keyboard.press('Tab'); // a ↓
  assert.deepEqual(await chipOf(), ['a.png', '↓']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await app.texts('#view-pdf .chip .fn'), ['b.png', 'a.png', 'c.png']);
  assert.deepEqual(await chipOf(), ['a.png', '↓']);

  // ✕ on a: the focus goes to the ✕ of the chip now in its place, then of the last, then the box.
  await page.keyboard.press('Tab');
  assert.deepEqual(await chipOf(), ['a.png', '✕']);
  await page.keyboard.press('Space');
  assert.deepEqual(await app.texts('#view-pdf .chip .fn'), ['b.png', 'c.png']);
  assert.deepEqual(await chipOf(), ['c.png', '✕']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await chipOf(), ['b.png', '✕']);
  await page.keyboard.press('Enter');
  assert.equal((await focused(app)).name, 'drop');
  assert.equal(await page.$eval('#view-pdf .drop', (e) => e === document.activeElement), true);

  // The folder button keeps the focus when a folder is picked.
  await app.setAuto('pick_save_dir', { ok: { path: '/picked' } });
  await page.focus('#view-pdf [data-outdir] button');
  await page.keyboard.press('Enter');
  assert.equal(await app.text('#view-pdf [data-outdir] .path'), '/picked');
  assert.equal(await page.$eval('#view-pdf [data-outdir] button', (e) => e === document.activeElement), true);
  await app.close();
});

const dialogOpen = (app) => app.page.isVisible('#closeask-overlay');

test('the close dialog takes the focus, keeps Tab inside, makes the page inert and gives the focus back', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  await app.goto('convert');
  await app.dropFiles(['/p/big1.jpg']);
  await page.focus('#view-convert [data-start]');

  await app.emit('close-ask', null);
  assert.equal(await dialogOpen(app), true);
  // The chosen option has the focus.
  assert.equal(await page.evaluate(() => document.activeElement.value), 'tray');
  assert.deepEqual(await page.$$eval('body > *', (els) => els.map((e) => [e.tagName, e.inert])),
    [['ASIDE', true], ['MAIN', true], ['DIV', false], ['SCRIPT', false]]);

  const name = () => page.evaluate(() => {
    const a = document.activeElement;
    return a.id || a.type + ':' + a.value;
  });
  const round = [];
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Tab');
    round.push(await name());
  }
  assert.deepEqual(round, ['closeask-remember', 'closeask-ok', 'closeask-cancel', 'radio:tray', 'closeask-remember']);
  const back = [];
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Shift+Tab');
    back.push(await name());
  }
  assert.deepEqual(back, ['radio:tray', 'closeask-cancel', 'closeask-ok', 'closeask-remember', 'radio:tray']);

  // However often Shift+Tab and Enter are pressed, nothing behind the dialog starts: Enter
  // confirms the dialog. A click behind it reaches nothing either.
  await page.mouse.click(500, 650);
  assert.equal(await dialogOpen(app), true);
  for (let i = 0; i < 12; i += 1) await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('.closeask')), true);
  await page.focus('input[name=closeask][value=tray]');
  await page.keyboard.press('ArrowDown'); // the radio group's own keys choose "quit"
  await page.keyboard.press('Enter');
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual(await app.calls('start_op'), []);
  assert.deepEqual(await app.calls('resolve_close'), [{ action: 'quit', remember: false }]);
  // The page is live again and the focus is where it was.
  assert.deepEqual(await page.$$eval('body > *', (els) => els.map((e) => e.inert)), [false, false, false, false]);
  assert.equal(await page.$eval('#view-convert [data-start]', (e) => e === document.activeElement), true);

  // Space on the remember box ticks it, and Enter there confirms with it; × and Escape answer
  // tray without remembering; Enter on × is ×'s answer.
  await app.emit('close-ask', null);
  assert.equal(await page.evaluate(() => document.activeElement.value), 'quit');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  await page.keyboard.press('Enter');
  await app.emit('close-ask', null);
  await page.focus('#closeask-cancel');
  await page.keyboard.press('Enter');
  await app.emit('close-ask', null);
  await page.keyboard.press('Escape');
  assert.deepEqual((await app.calls('resolve_close')).slice(1), [
    { action: 'quit', remember: true }, { action: 'tray', remember: false }, { action: 'tray', remember: false },
  ]);
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('the tray choice says the window is minimized where the desktop has no tray', async () => {
  const app = await browser.openPage();
  const note = () => app.text('.closeask-opt:has(input[value="tray"]) .opt-note');
  const ask = (fields) => app.page.evaluate((f) => {
    for (const h of window.__fake.handlers['close-ask'] || []) h({ event: 'close-ask', payload: null, ...f });
  }, fields);
  await ask({ hasTray: false });
  assert.equal(await note(), '当前桌面没有系统托盘：窗口将最小化，任务继续进行');
  assert.doesNotMatch(await note(), /托盘打开/);
  await app.page.keyboard.press('Escape');
  await ask({ hasTray: true });
  assert.equal(await note(), '窗口收进系统托盘，任务继续进行；可随时从托盘打开或退出');
  await app.page.keyboard.press('Escape');
  await ask({ hasTray: false });
  await app.page.keyboard.press('Escape');
  await ask({}); // a shell that does not say: the usual text
  assert.equal(await note(), '窗口收进系统托盘，任务继续进行；可随时从托盘打开或退出');
  await app.close();
});

test('without a tray the close dialog offers no remembering and says why; with one it does', async () => {
  const app = await browser.openPage();
  const { page } = app;
  const ask = (fields) => page.evaluate((f) => {
    for (const h of window.__fake.handlers['close-ask'] || []) h({ event: 'close-ask', payload: null, ...f });
  }, fields);
  const shown = () => page.evaluate(() => ({
    question: document.querySelector('.closeask-text').textContent,
    cancel: document.getElementById('closeask-cancel').title,
    remember: document.getElementById('closeask-remember').getClientRects().length > 0,
    note: document.querySelector('.closeask-noremember').getClientRects().length > 0
      ? document.querySelector('.closeask-noremember').textContent : null,
    dialog: document.querySelector('.closeask').innerText,
  }));
  const name = () => page.evaluate(() => document.activeElement.id || document.activeElement.type + ':' + document.activeElement.value);

  // With a tray, the box is ticked and the choice remembered.
  await ask({ hasTray: true });
  await page.check('#closeask-remember');
  const withTray = await shown();
  assert.deepEqual({ ...withTray, dialog: undefined }, {
    question: '要将Pixmarl最小化到系统托盘后台运行，还是直接退出？', cancel: '最小化到托盘（不记住选择）',
    remember: true, note: null, dialog: undefined,
  });
  await page.click('#closeask-ok');

  // Without one: nothing promises the tray menu, the box is not offered (nor reached by Tab) and
  // no choice is sent as remembered, though the box was left ticked.
  await ask({ hasTray: false });
  const without = await shown();
  assert.deepEqual({ ...without, dialog: undefined }, {
    question: '要将Pixmarl最小化后台运行，还是直接退出？', cancel: '最小化窗口（不记住选择）',
    remember: false, note: '当前桌面没有系统托盘，选择不会被记住，下次关闭时仍会询问', dialog: undefined,
  });
  assert.doesNotMatch(without.dialog, /托盘菜单/);
  const round = [];
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('Tab');
    round.push(await name());
  }
  assert.deepEqual(round, ['closeask-ok', 'closeask-cancel', 'radio:tray', 'closeask-ok']);
  await page.focus('input[name=closeask][value=tray]');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await ask({ hasTray: false });
  await page.click('#closeask-ok');

  // A tray again: the box is back as it was left.
  await ask({ hasTray: true });
  assert.deepEqual(await shown(), withTray);
  await page.keyboard.press('Enter');
  assert.deepEqual(await app.calls('resolve_close'), [
    { action: 'tray', remember: true }, { action: 'quit', remember: false },
    { action: 'quit', remember: false }, { action: 'quit', remember: true },
  ]);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('nothing dropped while the close dialog is open reaches the list behind it', async () => {
  const app = await browser.openPage();
  await app.goto('convert');
  await app.dropFiles(['/p/a.png']);
  await app.emit('close-ask', null);
  await app.dropFiles(['/p/b.png']);
  await app.emit('paths-refused', { message: '路径不是有效的 UTF-8 编码，无法使用: /p/\\xFF.png' });
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await app.texts('#view-convert .chip .fn'), ['a.png']);
  assert.deepEqual(await app.resultTexts('convert'), []);
  assert.deepEqual((await app.calls('probe_images')).map((a) => a.paths), [['/p/a.png']]);
  // Closed again, a drop is taken.
  await app.dropFiles(['/p/b.png']);
  assert.deepEqual(await app.texts('#view-convert .chip .fn'), ['a.png', 'b.png']);
  await app.close();
});

// The page's ring on the focused element, and whether it shows (an outline drawn).
const ring = (app) => app.page.evaluate(() => {
  const s = getComputedStyle(document.activeElement);
  return s.outlineStyle === 'solid' && s.outlineColor === 'rgb(167, 139, 250)';
});

test('a radio button chosen with the arrow keys shows the ring; a click shows none', async () => {
  const app = await browser.openPage();
  const { page } = app;
  for (const [view, name, to] of [['stitch', 'st-dir', 'horizontal'], ['pdf', 'pdf-mode', 'native']]) {
    await app.goto(view);
    await page.focus(`input[name="${name}"]:checked`);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.value), to);
    assert.equal(await ring(app), true);
    await page.click(`input[name="${name}"]:not(:checked)`);
    assert.equal(await ring(app), false);
  }
  await app.close();
});

// What has the focus: the text of a button, "results:VIEW" for a view's result area, or body.
const focusName = (app) => app.page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.hasAttribute('data-results')) return 'results:' + a.closest('section').id.slice('view-'.length);
  return a.textContent;
});

const doneFile = (n) => ({ name: n, path: '/out/' + n, bytes: 10, note: null });

// Presses Enter and Space where the focus is, and answers how many jobs were asked to start.
async function strayKeys(app) {
  await app.page.keyboard.press('Enter');
  await app.page.keyboard.press('Space');
  return (await app.calls('start_op')).length;
}

test('a job moves the focus from its dim start button to 取消, and to its result when 取消 goes', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  const name = () => focusName(app);
  await app.goto('rotate');
  await page.selectOption('#ro-flip', 'h');
  await app.dropFiles(['/p/a.png', '/p/b.png']);
  await page.focus('#view-rotate [data-start]');
  await page.keyboard.press('Enter');
  await app.settle();
  assert.equal(await name(), '取消');
  assert.equal(await ring(app), true);

  // The rotation ends and the flip starts: 取消 again. Until the flip's start is answered the
  // focus is on nothing that starts work: keys pressed then start nothing.
  await app.setAuto('start_op', null);
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [doneFile('a.png'), doneFile('b.png')], errors: [], outDir: '/out' });
  assert.notEqual(await name(), '开始处理');
  assert.equal(await strayKeys(app), 2);
  assert.deepEqual(await app.calls('cancel_op'), []);
  await app.answer('start_op', { jobId: 'job-1-2', total: 2 });
  assert.equal(await name(), '取消');
  // The flip ends: its result has the focus and the ring, and keys start nothing.
  await app.emit('op-finished', { jobId: 'job-1-2', ok: true, files: [doneFile('a-2.png'), doneFile('b-2.png')], errors: [], outDir: '/out' });
  assert.equal(await name(), 'results:rotate');
  assert.equal(await ring(app), true);
  assert.equal(await strayKeys(app), 2);
  assert.deepEqual(await app.texts('#view-rotate .result-item .fn'), ['a-2.png', 'b-2.png']);
  // Tab goes on from the result to its first 打开.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.result-item').querySelector('.fn').textContent), 'a-2.png');

  // A refused start leaves the focus on the start button; a job that started while the user
  // was elsewhere leaves the focus where the user is.
  await page.focus('#view-rotate [data-start]');
  await app.setAuto('start_op', { err: '已有任务在执行，请等它完成或取消' });
  await page.keyboard.press('Enter');
  assert.equal(await name(), '开始处理');
  await app.setAuto('start_op', { ok: { jobId: 'job-2-1', total: 2 } });
  await page.click('#view-rotate [data-start]');
  await page.focus('#ro-deg');
  await app.emit('op-finished', { jobId: 'job-2-1', ok: false, error: '已取消', files: [], errors: [], outDir: '/out' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ro-deg');
  await app.goto('crop');
  await app.setAuto('start_op', { ok: { jobId: 'job-3-1', total: 2 } });
  await app.start();
  await page.focus('.nav-item[data-view="home"]');
  await app.goto('home');
  await app.emit('op-finished', { jobId: 'job-3-1', ok: true, files: [doneFile('c.png')], errors: [], outDir: '/out' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.view), 'home');
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

// Every way a job ends, with the focus on 取消 as it does: the focus goes to the view's result,
// which shows the page's ring, and Enter and Space pressed right after start nothing.
const JOB_ENDS = [
  ['with its files', 'convert', { ok: true, files: [doneFile('a.jpg'), doneFile('b.jpg')], errors: [] },
    ['✓ 完成，共 2 个输出']],
  ['with per-file errors', 'convert',
    { ok: true, files: [doneFile('a.jpg')], errors: [{ path: '/p/b.png', message: '图片解码失败: /p/b.png' }] },
    ['✓ 完成，共 1 个输出', '/p/b.png：图片解码失败: /p/b.png']],
  ['with every file failed', 'resize',
    { ok: true, files: [], errors: [{ path: '/p/a.png', message: 'm1' }, { path: '/p/b.png', message: 'm2' }] },
    ['/p/a.png：m1', '/p/b.png：m2']],
  ['as a failed job', 'icons', { ok: false, error: '未知操作: icons', files: [], errors: [] }, ['未知操作: icons']],
  ['cancelled with 取消', 'batch', { ok: false, error: '已取消', files: [], errors: [] }, ['已取消'], true],
];

for (const [how, view, end, shown, cancel] of JOB_ENDS) {
  test(`a job that ends ${how} gives its result the focus, and Enter and Space start nothing`, async () => {
    const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
    const { page } = app;
    await app.goto(view);
    await app.dropFiles(['/p/a.png', '/p/b.png']);
    await page.focus(`#view-${view} [data-start]`);
    await page.keyboard.press('Enter');
    assert.equal(await focusName(app), '取消');
    if (cancel) {
      await page.keyboard.press('Enter');
      assert.deepEqual(await app.calls('cancel_op'), [{ jobId: 'job-1-1' }]);
    }
    await app.emit('op-finished', { jobId: 'job-1-1', outDir: '/out', ...end });
    assert.equal(await strayKeys(app), 1);
    assert.equal(await focusName(app), 'results:' + view);
    assert.equal(await ring(app), true);
    assert.equal((await app.calls('cancel_op')).length, cancel ? 1 : 0);
    assert.deepEqual(await app.texts(`#view-${view} .ok-badge, #view-${view} .error-item`), shown);
    assert.deepEqual(app.pageErrors, []);
    await app.close();
  });
}

test('a job that ends before its start is answered gives its result the focus', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  await app.goto('icons');
  await app.dropFiles(['/p/a.png']);
  await app.setAuto('start_op', null);
  await page.focus('#view-icons [data-start]');
  await page.keyboard.press('Enter');
  await app.emit('op-finished', { jobId: 'job-9-4', ok: false, error: '未知操作: icons', files: [], errors: [], outDir: '/out' });
  await app.answer('start_op', { jobId: 'job-9-4', total: 1 });
  assert.equal(await strayKeys(app), 1);
  assert.equal(await focusName(app), 'results:icons');
  assert.equal(await ring(app), true);
  await app.close();
});

test('a chain whose next step is refused gives the refusal the focus', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  await app.goto('rotate');
  await page.selectOption('#ro-flip', 'v');
  await app.dropFiles(['/p/a.png']);
  await page.focus('#view-rotate [data-start]');
  await page.keyboard.press('Enter');
  await app.setAuto('start_op', { err: '输出目录创建失败: Permission denied (os error 13)' });
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files: [doneFile('a.png')], errors: [], outDir: '/out' });
  assert.equal(await focusName(app), 'results:rotate');
  assert.deepEqual(await app.resultTexts('rotate'), ['输出目录创建失败: Permission denied (os error 13)']);
  assert.equal(await strayKeys(app), 2);
  await app.close();
});

test('a job taken up by a page loaded afresh gives its result the focus when it ends', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  await app.goto('convert');
  await app.dropFiles(['/p/a.png']);
  await page.focus('#view-convert [data-start]');
  await page.keyboard.press('Enter');
  const job = { jobId: 'job-1-1', op: 'convert', progress: null, total: 1 };
  const end = { jobId: 'job-1-1', ok: true, files: [doneFile('a.jpg')], errors: [], outDir: '/out' };

  // Still running when the page comes back: its end moves the focus to the result.
  await app.reload({ current_job: { ok: { ...job, running: true, finished: null } } });
  await page.keyboard.press('Tab'); // the keyboard user acts (the focus goes into the page)
  await page.evaluate(() => document.activeElement.blur());
  await app.emit('op-finished', end);
  assert.equal(await focusName(app), 'results:convert');
  assert.equal(await ring(app), true);
  assert.equal(await strayKeys(app), 0);

  // Ended while the page was gone, unseen: the result comes with the focus.
  await app.page.evaluate(() => sessionStorage.setItem('pixmarl-job', JSON.stringify(
    { id: 'job-1-1', view: 'convert', chain: [], ended: false })));
  await app.reload({ current_job: { ok: { ...job, running: false, finished: end } } });
  assert.equal(await focusName(app), 'results:convert');
  assert.equal(await strayKeys(app), 0);
  assert.deepEqual(app.pageErrors, []);
  await app.close();
});

test('the result of a job is brought into view, its start button kept in sight', async () => {
  const app = await browser.openPage({ storage: { 'vqx-outdir': '/out' } });
  const { page } = app;
  await app.goto('convert');
  await app.dropFiles(Array.from({ length: 12 }, (_, i) => `/p/picture-${i}.png`));
  await page.focus('#view-convert [data-start]');
  await page.keyboard.press('Enter');
  const files = Array.from({ length: 12 }, (_, i) => ({ name: `picture-${i}.jpg`, path: `/out/picture-${i}.jpg`, bytes: 10, note: null }));
  const errors = Array.from({ length: 30 }, (_, i) => ({ path: `/p/bad-${i}.png`, message: '图片解码失败' }));
  const where = () => page.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return { work: box('.work'), start: box('#view-convert [data-start]'), badge: box('#view-convert .ok-badge'),
      results: box('#view-convert [data-results]') };
  });
  // Small enough to fit: all of it shows.
  await app.emit('op-finished', { jobId: 'job-1-1', ok: true, files, errors: [], outDir: '/out' });
  let w = await where();
  assert.ok(w.results.bottom <= w.work.bottom && w.start.top >= w.work.top, JSON.stringify(w));
  // Taller than the window: it shows from its top, under the start button, which stays.
  await page.focus('#view-convert [data-start]');
  await page.evaluate(() => { document.querySelector('.work').scrollTop = 0; });
  await page.keyboard.press('Enter');
  await app.emit('op-finished', { jobId: 'job-1-2', ok: true, files, errors, outDir: '/out' });
  w = await where();
  assert.ok(w.start.top >= w.work.top && w.badge.bottom <= w.work.bottom, JSON.stringify(w));
  assert.ok(w.start.top < w.work.top + 40, JSON.stringify(w));
  await app.close();
});

test('the EXIF table is a named region reached by Tab that scrolls with the keys', async () => {
  const fields = Array.from({ length: 40 }, (_, i) => ({ tag: 'Tag' + i, value: 'value ' + i }));
  const app = await browser.openPage({ auto: { exif_read: { ok: { fields } } } });
  const { page } = app;
  await app.goto('exif');
  await app.dropFiles(['/cam/a.jpg']);
  assert.deepEqual(await page.$eval('#exif-table-wrap', (w) => [w.tabIndex, w.getAttribute('role'), w.getAttribute('aria-label')]),
    [0, 'region', 'EXIF 信息']);
  await page.focus('#view-exif .chip .x');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'exif-table-wrap');
  assert.equal(await ring(app), true);
  await page.keyboard.press('PageDown');
  await page.keyboard.press('ArrowDown');
  // Scrolling by keys may glide: its end is waited for.
  await page.waitForFunction(() => document.getElementById('exif-table-wrap').scrollTop > 100);
  assert.equal(await page.evaluate(() => document.querySelector('.work').scrollTop), 0);
  await app.close();
});
