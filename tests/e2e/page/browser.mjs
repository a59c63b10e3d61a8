// Drives Debian's chromium through playwright-core for the settings page tests. The page is opened
// as a file; no test opens a network port.
import { chromium } from 'playwright-core';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
// The page as scripts/page-build joins it: in PELSOR_PAGE_DIR (tests/e2e/run-page builds it into
// the build folder), or built here into a temporary folder when a test file runs alone.
function pageDir() {
  if (process.env.PELSOR_PAGE_DIR) return process.env.PELSOR_PAGE_DIR;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelsor-page-'));
  execFileSync(path.join(ROOT, 'scripts', 'page-build'), [dir]);
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}
export const PAGE_DIR = pageDir();
// What the programs embed, and the same page with the demo backend answering in place of them.
export const PAGE = path.join(PAGE_DIR, 'index.html');
export const DEMO = path.join(PAGE_DIR, 'demo.html');
export const OUT = path.join(ROOT, 'test-output', 'page');

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// playwright-core gives every launch a fresh temporary profile (--user-data-dir) and removes it
// when the browser closes.
export function launch() {
  return chromium.launch({
    executablePath: process.env.PELSOR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
  });
}

export function pageUrl(file = PAGE, query = '') {
  return pathToFileURL(file).href + (query ? '?' + query : '');
}

// Opens the page in a new context. `backend` (optional) takes the place of the shell's message
// channel in the page the programs embed; without one the demo page opens. `clock` (optional)
// installs a paused clock at that time before the page starts.
export async function openPage(browser, opts = {}) {
  const context = await browser.newContext({
    colorScheme: opts.dark ? 'dark' : 'light',
    viewport: { width: 720, height: 520 },
    locale: 'ko-KR',
    ...(opts.timezoneId ? { timezoneId: opts.timezoneId } : {}),
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', e => errors.push(String(e)));
  if (opts.clock !== undefined) {
    // Installed and paused: page time moves only when the test runs it forward.
    const start = new Date(opts.clock).getTime();
    await page.clock.install({ time: start - 1000 });
    await page.clock.pauseAt(start);
  }
  if (opts.backend) await opts.backend.attach(page);
  await page.goto(pageUrl(opts.file || (opts.backend ? PAGE : DEMO), opts.query));
  return { page, context, errors };
}

export async function screenshot(page, name) {
  fs.mkdirSync(OUT, { recursive: true });
  await page.screenshot({ path: path.join(OUT, name + '.png') });
}

// Replies to the page the way the shell does: window.__pelsor_reply(id, reply).
function deliver(page, id, reply) {
  return page.evaluate(([i, r]) => window.__pelsor_reply(i, r), [id, reply]).catch(() => {});
}

async function attachChannel(page, receive) {
  await page.exposeFunction('__pelsorTestPost', text => { receive(text); });
  await page.addInitScript(() => {
    window.ipc = { postMessage: text => window.__pelsorTestPost(text) };
  });
}

export const HOLD = Symbol('hold');

// A scripted backend: `handlers` maps a command name to a function of (args, backend) that returns
// the reply data, throws an Error for a failure reply, or returns HOLD to leave the request waiting
// until the test answers it through `answer`/`fail` of the recorded call.
export function fakeBackend(handlers) {
  const backend = {
    calls: [],
    handlers,
    page: null,
    of(cmd) {
      return backend.calls.filter(c => c.cmd === cmd);
    },
    async attach(page) {
      backend.page = page;
      await attachChannel(page, text => {
        const { id, cmd, args } = JSON.parse(text);
        const entry = {
          id, cmd, args,
          answer: data => deliver(page, id, { ok: true, data }),
          fail: error => deliver(page, id, { ok: false, error }),
        };
        backend.calls.push(entry);
        const handler = handlers[cmd];
        if (!handler) return entry.fail('알 수 없는 명령입니다: ' + cmd);
        let result;
        try {
          result = handler(args, backend);
        } catch (e) {
          return entry.fail(e.message);
        }
        if (result !== HOLD) entry.answer(result);
      });
    },
  };
  return backend;
}

// The real command service: every request runs pelsor-cmd with the test's home folder, and its
// reply text goes back to the page unchanged. `binDir` (optional) goes first on pelsor-cmd's PATH,
// for stand-in programs such as claude.
export function realBackend(pelsorCmd, home, binDir) {
  const backend = {
    calls: [],
    async attach(page) {
      await attachChannel(page, text => {
        const { id, cmd, args } = JSON.parse(text);
        backend.calls.push({ id, cmd, args });
        runCmd(pelsorCmd, home, cmd, args, binDir).then(reply => deliver(page, id, reply));
      });
    },
  };
  return backend;
}

function cmdEnv(home, binDir) {
  const env = { ...process.env, HOME: home };
  if (binDir) env.PATH = binDir + path.delimiter + env.PATH;
  for (const name of ['USERPROFILE', 'LOCALAPPDATA', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'PELSOR_ASKPASS']) delete env[name];
  return env;
}

export function runCmd(pelsorCmd, home, cmd, args, binDir) {
  return new Promise(resolve => {
    execFile(pelsorCmd, args === undefined ? [cmd] : [cmd, JSON.stringify(args)], { env: cmdEnv(home, binDir) },
      (err, stdout, stderr) => {
        const text = stdout.trim();
        resolve(text ? JSON.parse(text) : { ok: false, error: 'pelsor-cmd: ' + (stderr || String(err)) });
      });
  });
}

// Waits until `check` (sync or async) gives a truthy value; the page and the test talk through
// asynchronous messages, so a state is awaited rather than assumed.
export async function until(check, what = 'condition') {
  const deadline = Date.now() + 10000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 20));
  }
}
