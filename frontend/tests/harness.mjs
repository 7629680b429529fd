// Test harness for the page: serves the four page files from a local server,
// drives Debian's chromium through playwright-core, and installs a fake shell
// bridge (window.__PIXMARL__) that records every call, answers it as the test
// says and lets the test emit events.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const PAGE_FILES = {
  '/index.html': 'text/html; charset=utf-8',
  '/app.js': 'text/javascript; charset=utf-8',
  '/style.css': 'text/css; charset=utf-8',
  '/logo.png': 'image/png',
};

export const SHOT_DIR = '/tmp/pixmarl-page-shots';

function startServer() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/blank') {
      res.writeHead(200, { 'content-type': 'text/html' }).end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    const type = PAGE_FILES[path];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(join(pageDir, path.slice(1)));
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs in the page before app.js. `auto` holds the standing answers: a command
// with an entry is answered at once ({ok: value} or {err: text}, or a function of
// the arguments giving either); one without stays open until the test answers it.
function installFakeBridge() {
  if (sessionStorage.getItem('pixmarl-test-shell') === 'off') return;
  const fake = {
    calls: [],
    handlers: {},
    startCount: 0,
    auto: {
      app_version: { ok: { version: '1.1.0' } },
      probe_images: (args) => ({
        ok: { items: args.paths.map((path) => ({ path, width: 800, height: 600, format: 'png', bytes: 2048 })) },
      }),
      exif_read: { err: '该文件未找到 EXIF 元数据' },
      open_path: { ok: { ok: true } },
      cancel_op: { ok: { ok: true } },
      resolve_close: { ok: { ok: true } },
      current_job: { ok: null },
      start_op: (args) => {
        fake.startCount += 1;
        const total = args.op === 'qrcode' ? args.params.texts.length : args.paths.length;
        return { ok: { jobId: 'job-1-' + fake.startCount, total } };
      },
    },
  };
  // Standing answers a test asked for before the page (re)loads, so that calls the page makes
  // as it starts get them.
  try {
    Object.assign(fake.auto, JSON.parse(sessionStorage.getItem('pixmarl-test-auto') || '{}'));
  } catch (_) {
    // none
  }
  window.__fake = fake;
  window.__PIXMARL__ = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const call = { cmd, args: JSON.parse(JSON.stringify(args)), resolve, reject, open: true };
        fake.calls.push(call);
        let rule = fake.auto[cmd];
        if (typeof rule === 'function') rule = rule(call.args);
        if (!rule) return;
        call.open = false;
        if ('err' in rule) reject(rule.err);
        else resolve(rule.ok);
      });
    },
    listen(event, handler) {
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
    },
  };
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
  const server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}/`;

  // Opening a browser context costs far more than loading the page, so each
  // context and its tab are kept and reused by the next test; every test still
  // starts from a fresh load with empty storage.
  const idle = [];

  async function newTab() {
    const context = await browser.newContext();
    context.setDefaultTimeout(20000);
    const page = await context.newPage();
    await page.addInitScript(installFakeBridge);
    return page;
  }

  // Opens the page. withShell false leaves the bridge out (the page as a plain
  // browser shows it); storage presets local storage; auto gives standing answers
  // from the page's start on (see Pixmarl.reload).
  async function openPage({ withShell = true, storage = {}, viewport = { width: 960, height: 700 }, auto = {} } = {}) {
    const page = idle.pop() || await newTab();
    await page.setViewportSize(viewport);
    await page.goto(base + 'blank');
    await page.evaluate(([items, shell, answers]) => {
      localStorage.clear();
      sessionStorage.clear();
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      sessionStorage.setItem('pixmarl-test-shell', shell ? 'on' : 'off');
      sessionStorage.setItem('pixmarl-test-auto', JSON.stringify(answers));
    }, [storage, withShell, auto]);
    const app = new Pixmarl(page, () => idle.push(page));
    await page.goto(base + 'index.html');
    return app;
  }

  return {
    openPage,
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}

// One open page with its fake bridge.
export class Pixmarl {
  constructor(page, release) {
    this.page = page;
    this.pageErrors = [];
    this.onPageError = (e) => this.pageErrors.push(e);
    page.on('pageerror', this.onPageError);
    this.release = release;
  }

  // Hands the tab back for the next test.
  async close() {
    this.page.off('pageerror', this.onPageError);
    this.page.removeAllListeners('dialog');
    this.release();
  }

  // Loads the page afresh in the same tab, as the shell does when the page's web process dies:
  // its storage stays, its fake shell starts anew with the standing answers `auto` (a command
  // given null stays unanswered until the test answers it).
  async reload(auto = {}) {
    await this.page.evaluate((answers) => {
      sessionStorage.setItem('pixmarl-test-auto', JSON.stringify(answers));
    }, auto);
    await this.page.reload();
    await this.settle();
  }

  // Lets every pending promise callback of the page run.
  settle() {
    return this.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  }

  // The arguments of every call of cmd so far, oldest first.
  async calls(cmd) {
    await this.settle();
    return this.page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  }

  // A standing answer for cmd: {ok: value}, {err: text}, or null to hold its calls open.
  setAuto(cmd, rule) {
    return this.page.evaluate(([c, r]) => { window.__fake.auto[c] = r; }, [cmd, rule]);
  }

  // Answers the oldest open call of cmd.
  async answer(cmd, value) {
    await this.settleCall(cmd, 'resolve', value);
  }

  async reject(cmd, text) {
    await this.settleCall(cmd, 'reject', text);
  }

  async settleCall(cmd, how, value) {
    const found = await this.page.evaluate(([c, h, v]) => {
      const call = window.__fake.calls.find((x) => x.cmd === c && x.open);
      if (!call) return false;
      call.open = false;
      call[h](v);
      return true;
    }, [cmd, how, value]);
    if (!found) throw new Error(`no open ${cmd} call`);
    await this.settle();
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => {
      for (const h of window.__fake.handlers[e] || []) h({ event: e, payload: p });
    }, [event, payload]);
    await this.settle();
  }

  async dropFiles(paths) {
    await this.emit('drag-drop', { paths });
  }

  async goto(view) {
    await this.page.click(`.nav-item[data-view="${view}"]`);
    await this.settle();
  }

  // Clicks the start button of the view on screen.
  async start() {
    await this.page.click('section.view.active [data-start]');
    await this.settle();
  }

  text(selector) {
    return this.page.locator(selector).innerText();
  }

  texts(selector) {
    return this.page.locator(selector).allInnerTexts();
  }

  // The message or result texts shown in a view's result area.
  async resultTexts(view) {
    return this.texts(`#view-${view} [data-results] > *`);
  }
}
