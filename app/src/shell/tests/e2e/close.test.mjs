// The close button in the behaviour ask, and the page's answers through resolve_close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import {
  Driver, waitForMainWindow, mainWindows, requestClose, waitFor, configDir, startTrayer,
  waitForTrayIcon, stopChild, stopPid, childProcesses, watchStorage, storageHolds,
} from './harness.mjs';

const file = path.join(configDir, 'close-behavior.json');

test('ask: the page is asked, and its answers hide, remember or quit', async (t) => {
  // A tray to hide the window to.
  const trayer = startTrayer();
  t.after(() => stopChild(trayer));
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  await waitForTrayIcon();
  assert.deepEqual(await driver.invoke('get_close_action', { any: 1 }), { ok: { action: 'ask' } });

  // The close request reaches the page as "close-ask" with a null payload; the window stays.
  await driver.record(['close-ask']);
  await requestClose(id);
  await waitFor('close-ask', async () => (await driver.recorded()).length === 1);
  assert.deepEqual(await driver.recorded(), [{ name: 'close-ask', payload: null }]);
  assert.deepEqual(await mainWindows(), [id]);
  // The page shows its dialog.
  assert.equal(await driver.execute(
    `const o = document.getElementById('closeask-overlay');
     return !!o && getComputedStyle(o).display !== 'none';`), true);

  // "tray" without remember: hidden once, nothing written.
  assert.deepEqual(await driver.invoke('resolve_close', { action: 'tray', remember: false }),
    { ok: { ok: true } });
  await waitFor('the window to hide', async () => (await mainWindows()).length === 0);
  assert.equal(existsSync(file), false);
  assert.deepEqual(await driver.invoke('get_close_action', {}), { ok: { action: 'ask' } });

  // "tray" with remember: written, and from now on a close request just hides.
  await driver.invoke('resolve_close', { action: 'tray', remember: true });
  assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
  assert.deepEqual(await driver.invoke('get_close_action', {}), { ok: { action: 'tray' } });

  // A rejected answer changes nothing.
  assert.deepEqual(await driver.invoke('resolve_close', { action: 'ask', remember: true }),
    { error: 'action 必须是 tray 或 quit', type: 'string' });
  assert.equal(readFileSync(file, 'utf8'), '{"action":"tray"}');
});

test('quit without remember ends the program and keeps the remembered choice', async () => {
  let driver = await Driver.start();
  try {
    const before = existsSync(file) ? readFileSync(file, 'utf8') : null;
    await waitForMainWindow();
    // The page's store reaches the disk through WebKit's storage process, which writes what it
    // holds when the program ends: the quit comes once it holds the folder, and the next start
    // once it has ended too.
    await watchStorage(driver);
    await driver.execute(`localStorage.setItem('vqx-outdir', '/picked/folder');`);
    await storageHolds(driver, 'local', 'vqx-outdir');
    const webkit = childProcesses(driver.programPid).map((p) => p.pid);
    const answer = await driver.invoke('resolve_close', { action: 'quit', remember: false })
      .catch((e) => ({ ended: String(e) }));
    assert.ok(answer.ok || answer.ended, JSON.stringify(answer));
    await waitFor('the program to end', async () =>
      (await mainWindows({ visibleOnly: false })).length === 0);
    assert.equal(existsSync(file) ? readFileSync(file, 'utf8') : null, before);
    await driver.stop();
    for (const pid of webkit) await stopPid(pid);
    // The page's one stored key outlives the program.
    driver = await Driver.start();
    assert.equal(await driver.execute(`return localStorage.getItem('vqx-outdir');`),
                 '/picked/folder');
  } finally {
    await driver.stop();
  }
});
