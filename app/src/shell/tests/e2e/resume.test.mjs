// The page's web process dies while a job runs: the reloaded page finds the job again and shows
// its progress and its 取消 in its view, which work as before, beside the files and settings it
// runs with; a rotation with a flip goes on with the flip and shows its result, as if the page
// had never gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  waitFor, home, launchWithDriver, reloadPage, reloadWithOutDir, watchStorage, storageHolds,
} from './harness.mjs';
import { shot, shotDir } from './pixels.mjs';


// Kills the page's web process once WebKit's storage process holds the job the page keeps for a
// reload (in its session storage: its view, the steps still to run, the files and settings it
// started with), and waits for the fresh page, whose script has run.
async function killPage(app, driver) {
  await storageHolds(driver, 'session', 'pixmarl-job');
  await reloadPage(app, driver);
  assert.equal(app.child.exitCode, null);
}

// The files dropped on the window, as the shell hands them to the page.
function drop(driver, paths) {
  return driver.execute(
    `window.__PIXMARL_DELIVER__('drag-drop', JSON.stringify({ paths: arguments[0] }), '{}');`, [paths]);
}

// What a view shows: whether it is on screen, its progress card (text, 取消 shown) and result.
const VIEW_STATE = `
  const view = document.getElementById('view-' + arguments[0]);
  const wrap = view.querySelector('[data-progress]');
  const on = getComputedStyle(wrap).display !== 'none';
  const cancel = wrap.querySelector('button.ghost');
  const badge = view.querySelector('.ok-badge');
  return {
    active: view.classList.contains('active'),
    progress: on ? wrap.querySelector('.progress-text').textContent : null,
    cancel: on && !!cancel && cancel.textContent === '取消' && cancel.getClientRects().length > 0,
    badge: badge ? badge.textContent : null,
    results: [...view.querySelectorAll('.result-item .fn')].map((e) => e.textContent),
    errors: [...view.querySelectorAll('.error-item')].map((e) => e.textContent),
    starts: [...document.querySelectorAll('[data-start]')].every((b) => b.disabled),
  };`;
const viewState = (driver, view) => driver.execute(VIEW_STATE, [view]);

async function startIn(driver, view, paths) {
  await watchStorage(driver);
  await drop(driver, paths);
  await driver.execute(`document.querySelector('.nav-item[data-view="' + arguments[0] + '"]').click();`, [view]);
  await driver.execute(`document.querySelector('#view-' + arguments[0] + ' [data-start]').click();`, [view]);
}

test('a reloaded page takes up the running job', async (t) => {
  const { app, id, driver } = await launchWithDriver(t);
  mkdirSync(shotDir, { recursive: true });
  const out = path.join(home, 'out');
  // The page reads the stored folder when it loads: the program loads it afresh once its web
  // process is gone.
  await reloadWithOutDir(app, driver, out);

  // A batch far longer than a reload on any machine: 500 names (the most a batch takes) of one large picture of noise.
  // Its progress and 取消 come back in its view, the progress goes on, and 取消 ends it.
  const many = path.join(home, 'many');
  mkdirSync(many);
  const picture = path.join(many, 'p-000.png');
  execFileSync('convert', ['-size', '3000x2000', 'xc:', '+noise', 'Random', picture]);
  const names = [picture];
  for (let i = 1; i < 500; i += 1) {
    names.push(path.join(many, `p-${String(i).padStart(3, '0')}.png`));
    linkSync(picture, names[i]);
  }
  await driver.execute(
    `document.getElementById('ba-format').value = 'jpg';
     document.getElementById('ba-maxside').value = '200';`);
  await startIn(driver, 'batch', names);
  await waitFor('the batch to be under way', async () =>
    /^[1-9]\d* \/ 500/.test((await viewState(driver, 'batch')).progress || ''));
  await killPage(app, driver);
  const seen = await waitFor('the batch on the fresh page', async () => {
    const now = await viewState(driver, 'batch');
    return now.progress && now;
  });
  assert.equal(seen.active, true);
  assert.match(seen.progress, /^\d+ \/ 500( · p-\d{3}\.png)?$/);
  assert.equal(seen.cancel, true);
  assert.equal(seen.starts, true);
  // Beside it, the files and the settings the batch runs with.
  assert.deepEqual(await driver.execute(
    `const view = document.getElementById('view-batch');
     return { heading: view.querySelector('[data-files] h2').textContent,
              chips: view.querySelectorAll('.chip').length,
              format: document.getElementById('ba-format').value,
              maxSide: document.getElementById('ba-maxside').value,
              outDir: view.querySelector('[data-outdir] .path').textContent };`),
    { heading: '图片（共 500 张）', chips: 500, format: 'jpg', maxSide: '200', outDir: out });
  await shot(driver, id, 'reloaded-batch.png');
  const doneOf = (text) => Number(text.split(' ')[0]);
  await waitFor('more progress', async () => {
    const now = await viewState(driver, 'batch');
    return now.progress && doneOf(now.progress) > doneOf(seen.progress);
  });
  await driver.execute(`document.querySelector('#view-batch [data-progress] button.ghost').click();`);
  const cancelled = await waitFor('the cancelled batch', async () => {
    const now = await viewState(driver, 'batch');
    return now.errors.length > 0 && now;
  });
  assert.deepEqual(cancelled.errors, ['已取消']);
  assert.equal(cancelled.progress, null);
  assert.equal(cancelled.starts, false);

  // A rotation with a flip: the flip still runs on the rotated files after the page came back
  // (whether the rotation was still running then or had ended meanwhile), and its result shows.
  const pics = path.join(home, 'big');
  mkdirSync(pics);
  const first = path.join(pics, 'big-01.png');
  execFileSync('convert', ['-size', '1600x1200', 'xc:', '+noise', 'Random', first]);
  const paths = [first];
  for (let i = 2; i <= 10; i += 1) {
    paths.push(path.join(pics, `big-${String(i).padStart(2, '0')}.png`));
    copyFileSync(first, paths[paths.length - 1]);
  }
  await driver.execute(
    `const flip = document.getElementById('ro-flip');
     flip.value = 'h';
     flip.dispatchEvent(new Event('change'));`);
  // The list still holds the batch's pictures: only the new ones go.
  await driver.execute(
    `while (document.querySelector('#view-rotate .chip .x')) document.querySelector('#view-rotate .chip .x').click();`);
  await startIn(driver, 'rotate', paths);
  await waitFor('the rotation to be under way', async () =>
    /^\d+ \/ 10/.test((await viewState(driver, 'rotate')).progress || ''));
  await killPage(app, driver);
  const back = await waitFor('the rotation on the fresh page', async () => {
    const now = await viewState(driver, 'rotate');
    return (now.progress || now.badge) && now;
  });
  assert.equal(back.active, true);
  if (back.progress) assert.equal(back.cancel, true);
  const flipped = await waitFor('the flipped files', async () => {
    const now = await viewState(driver, 'rotate');
    return now.badge && !now.progress && now;
  }, 120000);
  assert.equal(flipped.badge, '✓ 完成，共 10 个输出');
  assert.deepEqual(flipped.results, paths.map((p) => path.basename(p, '.png') + '-2.png'));
  assert.deepEqual(flipped.errors, []);
  assert.equal(flipped.starts, false);
  await shot(driver, id, 'reloaded-chain-result.png');
  // The last file is the picture turned a quarter clockwise, then mirrored left to right.
  const expected = path.join(home, 'expected.png');
  execFileSync('convert', [paths[9], '-rotate', '90', '-flop', expected]);
  const differing = spawnSync('compare', ['-metric', 'AE', expected, path.join(out, 'big-10-2.png'), 'null:'],
    { encoding: 'utf8' });
  assert.equal(differing.stderr.trim(), '0');
});
