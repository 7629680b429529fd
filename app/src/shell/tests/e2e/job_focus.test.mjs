// A job and the focus in the program's own window at its first size (960×700), judged by its
// pixels: when a job starts, 取消 takes the focus from the start button that went dim; when 取消
// goes, the job's result takes it (never the start button: an Enter meant for 取消 would start the
// job again) and is brought into view. The captures stay in PIXMARL_SHOT_DIR (default
// /tmp/pixmarl-window-shots) for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { linkSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { waitFor, home } from './harness.mjs';
import { FOCUSED, focusLog, press, tabTo, keyboardWindow, rings, drop } from './keys.mjs';

test('a job takes the focus to 取消 and then to its result, where Enter and Space start nothing', async (t) => {
  const { driver, id } = await keyboardWindow(t);
  const pics = path.join(home, 'pics');
  mkdirSync(pics);
  const sources = [];
  for (let i = 1; i <= 8; i += 1) {
    sources.push(path.join(pics, `p-${i}.png`));
    execFileSync('convert', ['-size', `${40 + i}x30`, 'gradient:red-blue', sources[i - 1]]);
  }

  // A conversion started with Enter: the focus goes to 取消 while it runs and then to the result
  // below, which is scrolled into view, the start button still in sight.
  await tabTo(driver, 'nav:convert');
  await press(driver, 'Return');
  await drop(driver, sources);
  await tabTo(driver, 'button:开始转换');
  const resultsTop = await driver.execute(
    `return document.querySelector('#view-convert [data-results]').getBoundingClientRect().top;`);
  const logged = (await focusLog(driver)).length;
  await press(driver, 'Return');
  await waitFor('the result', async () => driver.execute(
    `return !!document.querySelector('#view-convert .ok-badge');`));
  await waitFor('the focus on the result', async () =>
    (await driver.execute(FOCUSED)) === 'results:convert');
  const moves = (await focusLog(driver)).slice(logged).map((m) => m.name);
  assert.deepEqual(moves, ['button:取消', 'results:convert']);
  const shown = await driver.execute(
    `const work = document.querySelector('.work').getBoundingClientRect();
     const results = document.querySelector('#view-convert [data-results]').getBoundingClientRect();
     const start = document.querySelector('#view-convert [data-start]').getBoundingClientRect();
     return { resultsBottom: results.bottom, resultsHeight: results.height, workBottom: work.bottom,
              startTop: start.top, workTop: work.top };`);
  // Where the result began, it would have run below the window's bottom; it is in view now.
  assert.ok(resultsTop + shown.resultsHeight > shown.workBottom + 100, JSON.stringify({ resultsTop, ...shown }));
  assert.ok(shown.resultsBottom <= shown.workBottom, JSON.stringify(shown));
  assert.ok(shown.startTop >= shown.workTop, JSON.stringify(shown));
  assert.deepEqual(await rings(driver, id, 'focus-job-result-960x700.png', '#view-convert [data-results]'), [[]]);
  // Enter and Space pressed there start nothing: the focus stays, no job shows, and once Tab
  // (a key taken after them) has moved the focus on to the first 打开, the outputs are still the
  // eight written first.
  await press(driver, 'Return', 'space');
  assert.equal(await driver.execute(FOCUSED), 'results:convert');
  await tabTo(driver, 'button:打开', 1);
  assert.equal(await driver.execute('return !!document.querySelector("#view-convert [data-progress].on");'), false);
  assert.ok((await driver.execute('return [...document.querySelectorAll("[data-start]")].every((b) => !b.disabled);')));
  assert.equal(readdirSync(pics).filter((n) => n.endsWith('.jpg')).length, 8);

  // A batch long enough to be cancelled: 取消 has the focus and its ring while it runs, Enter
  // cancels it, and the message takes the focus, in view; Enter and Space there start nothing.
  const many = path.join(home, 'many');
  mkdirSync(many);
  const picture = path.join(many, 'p-000.png');
  execFileSync('convert', ['-size', '2400x1600', 'xc:', '+noise', 'Random', picture]);
  const names = [picture];
  for (let i = 1; i < 400; i += 1) {
    names.push(path.join(many, `p-${String(i).padStart(3, '0')}.png`));
    linkSync(picture, names[i]);
  }
  await driver.execute(`document.getElementById('ba-maxside').value = '100';`);
  await driver.execute(`for (const x of document.querySelectorAll('#view-convert .chip .x')) x.click();`);
  await tabTo(driver, 'nav:batch', 80);
  await press(driver, 'Return');
  await drop(driver, names);
  // Backwards from the navigation: the start button is the view's last stop, after 400 chips.
  await tabTo(driver, 'button:开始批量处理', 40, 'shift+Tab');
  await press(driver, 'Return');
  await waitFor('取消 to have the focus', async () => (await driver.execute(FOCUSED)) === 'button:取消');
  assert.deepEqual(await rings(driver, id, 'focus-job-cancel.png', '#view-batch [data-progress] button.ghost'), [[]]);
  await press(driver, 'Return');
  await waitFor('the cancelled batch', async () => driver.execute(
    `return document.querySelector('#view-batch [data-results] .error-item')?.textContent === '已取消';`), 120000);
  await waitFor('the focus on the message', async () =>
    (await driver.execute(FOCUSED)) === 'results:batch');
  assert.deepEqual(await rings(driver, id, 'focus-job-cancelled.png', '#view-batch [data-results]'), [[]]);
  assert.equal(await driver.execute(
    `const r = document.querySelector('#view-batch [data-results]').getBoundingClientRect();
     return r.bottom <= document.querySelector('.work').getBoundingClientRect().bottom;`), true);
  await press(driver, 'Return', 'space');
  assert.equal(await driver.execute(FOCUSED), 'results:batch');
  assert.equal(await driver.execute('return !!document.querySelector("#view-batch [data-progress].on");'), false);
});
