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
