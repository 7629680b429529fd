// The page API of the real program: commands, the shell's rejections, a job's events, the
// embedded files and the navigation guard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { Driver, home, waitFor } from './harness.mjs';

let driver;
before(async () => {
  driver = await Driver.start();
});
after(async () => {
  await driver?.stop();
});

function makePng(name, width, height) {
  const file = path.join(home, name);
  execFileSync('convert', ['-size', `${width}x${height}`, 'gradient:red-blue', file]);
  return file;
}

test('app_version answers the version', async () => {
  assert.deepEqual(await driver.invoke('app_version', {}), { ok: { version: '1.1.0' } });
});

test('the shell rejects unknown commands and bad arguments with plain texts', async () => {
  for (const name of ['nope', 'App_version', 'app_version ']) {
    assert.deepEqual(await driver.invoke(name, {}),
      { error: `Command ${name} not found`, type: 'string' });
  }
  assert.deepEqual(
    await driver.invoke('start_op', { op: 'convert', paths: [], outDir: home }),
    { error: 'invalid args `params` for command `start_op`: command start_op missing required key params',
      type: 'string' });
  assert.deepEqual(await driver.invoke('resolve_close', { action: 'hide', remember: false }),
    { error: 'action 必须是 tray 或 quit', type: 'string' });
});

test('probe_images answers sizes and formats', async () => {
  const file = makePng('probe.png', 30, 20);
  const answer = await driver.invoke('probe_images', { paths: [file] });
  assert.equal(answer.ok.items.length, 1);
  assert.equal(answer.ok.items[0].width, 30);
  assert.equal(answer.ok.items[0].height, 20);
  assert.equal(answer.ok.items[0].format, 'png');
});

test('a FIFO never holds the window: its probe answers, and so does a call made meanwhile',
  async () => {
    const fifo = path.join(home, 'pipe.png');
    execFileSync('mkfifo', [fifo]);
    const [probe, version] = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const probe = window.__PIXMARL__.invoke('probe_images', { paths: [arguments[0]] });
       const version = window.__PIXMARL__.invoke('app_version', {});
       Promise.all([probe, version]).then(done, (e) => done(['failed', String(e)]));`,
      [fifo]);
    assert.deepEqual(version, { version: '1.1.0' });
    const refusal = `无法打开文件: ${fifo}: 不是普通文件`;
    assert.deepEqual(probe.items, [{ error: refusal, name: 'pipe.png', path: fifo }]);
    assert.deepEqual(await driver.invoke('exif_read', { path: fifo }),
      { error: refusal, type: 'string' });
  });

test('a call nested far too deep is refused and the program stays up', async () => {
  // Posted as text, a million levels: far beyond what copying the value could take on any
  // thread's stack (the page API's message is swapped for it on its way, keeping its id, so
  // that the answer comes back to the call). Through the page API, as deep as the page's own
  // JSON writer goes.
  const [raw, invoked, version] = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
     const channel = window.webkit.messageHandlers.pixmarl;
     const post = channel.postMessage;
     channel.postMessage = (message) => {
       channel.postMessage = post;
       const text = '{"id": ' + JSON.stringify(JSON.parse(message).id) +
                    ', "cmd": "probe_images", "args": {"paths": ' + nested(1000000) + '}}';
       return post.call(channel, text);
     };
     (async () => {
       const raw = await window.__PIXMARL__.invoke('probe_images', {}).then(
         (v) => ['answered', v], (e) => String(e));
       const invoked = await window.__PIXMARL__.invoke('start_op', JSON.parse(
         '{"op": "convert", "paths": [], "outDir": "/tmp", "params": ' + nested(1000) + '}'))
         .then((v) => ['answered', v], (e) => String(e));
       const version = await window.__PIXMARL__.invoke('app_version', {});
       return [raw, invoked, version];
     })().then(done, (e) => done(['failed', String(e)]));`);
  const refusal = '调用参数嵌套过深（超过 128 层）';
  assert.equal(raw, refusal);
  assert.equal(invoked, refusal);
  assert.deepEqual(version, { version: '1.1.0' });
});

test('answers sent from other threads all reach the page, however quickly they come', async () => {
  // The commands that touch files answer from a thread of their own, often before the call's
  // own handling on the main thread has returned.
  const answers = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const calls = [];
     for (let i = 0; i < 300; ++i) calls.push(window.__PIXMARL__.invoke('probe_images', { paths: [] })
       .then((v) => JSON.stringify(v), (e) => 'rejected: ' + String(e)));
     Promise.all(calls).then(done);`);
  assert.equal(answers.length, 300);
  assert.deepEqual([...new Set(answers)], ['{"items":[]}']);
});

test('a convert job reports progress and its finished files as events', async () => {
  const inputs = [makePng('a.png', 40, 30), makePng('b.png', 16, 16)];
  const outDir = path.join(home, 'out');
  mkdirSync(outDir);
  await driver.record(['op-progress', 'op-finished']);
  const started = await driver.invoke('start_op', {
    op: 'convert', paths: inputs, outDir, params: { format: 'jpg', quality: 80 },
  });
  assert.ok(started.ok, JSON.stringify(started));
  assert.equal(started.ok.total, 2);
  const events = await waitFor('op-finished', async () => {
    const recorded = await driver.recorded();
    return recorded.some((e) => e.name === 'op-finished') ? recorded : null;
  });
  const progress = events.filter((e) => e.name === 'op-progress').map((e) => e.payload);
  assert.deepEqual(progress.map((p) => [p.done, p.total]), [[0, 2], [1, 2], [2, 2]]);
  assert.ok(progress.every((p) => p.jobId === started.ok.jobId));
  const finished = events.find((e) => e.name === 'op-finished').payload;
  assert.equal(finished.jobId, started.ok.jobId);
  assert.equal(finished.ok, true);
  assert.deepEqual(finished.files.map((f) => f.name).sort(), ['a.jpg', 'b.jpg']);
  assert.deepEqual(readdirSync(outDir).sort(), ['a.jpg', 'b.jpg']);
  const size = execFileSync('identify', ['-format', '%m %wx%h', path.join(outDir, 'a.jpg')],
                            { encoding: 'utf8' });
  assert.equal(size, 'JPEG 40x30');
});

test('texts from outside reach the page unchanged as event data', async () => {
  // A file name with quotes, a backslash, a line break and script-like text must arrive as data.
  const odd = 'x"\\\n<script>\u2028${1}.png';
  const file = makePng('plain.png', 8, 8);
  const renamed = path.join(home, odd);
  execFileSync('mv', [file, renamed]);
  const outDir = path.join(home, 'out-odd');
  await driver.execute('window.__recorded = [];');
  const started = await driver.invoke('start_op', {
    op: 'convert', paths: [renamed], outDir, params: { format: 'png' },
  });
  assert.ok(started.ok, JSON.stringify(started));
  const events = await waitFor('op-finished', async () => {
    const recorded = await driver.recorded();
    return recorded.some((e) => e.name === 'op-finished') ? recorded : null;
  });
  assert.equal(events.find((e) => e.name === 'op-progress').payload.current, odd);
});

test('the page files are served from the program and nothing else is', async () => {
  const status = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.all(['app.js', 'style.css', 'logo.png', 'favicon.ico'].map((f) =>
       fetch(f).then((r) => r.blob().then((b) => [f, r.status, b.type]), () => [f, 'failed'])))
       .then(done);`);
  assert.deepEqual(status, [['app.js', 200, 'text/javascript'], ['style.css', 200, 'text/css'],
    ['logo.png', 200, 'image/png'], ['favicon.ico', 404, 'text/plain']]);
});

test('the window never leaves the page', async () => {
  await driver.execute(`window.__stay = 1; location.href = 'file:///etc/hostname';`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(await driver.execute('return [location.href, window.__stay];'),
    ['pixmarl://app/index.html', 1]);
  await driver.execute(`window.open('https://example.com/');`);
  assert.equal(await driver.execute('return location.href;'), 'pixmarl://app/index.html');
});
