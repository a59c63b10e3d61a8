#!/usr/bin/env node
// Measures the run-history screen in Debian's chromium: the time from the logs.day reply of a
// 500-row day to the laid-out table, and the cost of one search keystroke, side by side with the
// same path for an empty day (the fixed cost of a reply, the reference). The budget is one frame
// (16 ms) on this machine. Prints a table; asserts nothing.
//
//   node bench/page/render.mjs [iterations] [--trace]
//
// --trace records chromium's trace of each measured page and prints where the renderer's main
// thread spent its time per run (self time by event: script, style, layout, paint, GC, ...).
import { launch, openPage } from '../../tests/e2e/page/browser.mjs';
import { VERSION } from '../../tests/e2e/page/world.mjs';

const args = process.argv.slice(2);
const TRACE = args.includes('--trace');
const RUNS = Number(args.find(a => !a.startsWith('--')) || 40);

const day500 = {
  exists: true, total: 500, truncated: false,
  rows: Array.from({ length: 500 }, (_, i) => ({
    t: `${String(23 - (i % 24)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:07`,
    tool: ['run_command', 'claude_ask', 'job_start'][i % 3],
    host: ['web', 'db', 'office-pc'][i % 3],
    code: i % 7 === 0 ? 1 : 0,
    dur: (i * 37) % 40000,
    cmd: `systemctl status nginx --no-pager --lines=${i} && journalctl -u app -n 50 | grep -i error`,
    denied: i % 50 === 0,
  })),
};
const empty = { exists: false, rows: [], total: 0, truncated: false };

// The page's channel, answered inside the page so that no round trip to this script is timed.
function channel(version) {
  const held = [];
  const answers = {
    'hosts.list': { hosts: [], error: null, notes: [], security: { list: [], custom: false } },
    'app.info': { version, dataDir: '' },
    'app.status': { running: true, hosts: 0 },
    'behavior.get': { stealth: false, autostart: false },
  };
  window.__bench = { held };
  window.ipc = {
    postMessage(text) {
      const request = JSON.parse(text);
      if (request.cmd === 'logs.day') held.push(request);
      else setTimeout(() => window.__pelsor_reply(request.id, { ok: true, data: answers[request.cmd] }), 0);
    },
  };
}

function measure([reply, runs]) {
  const tick = () => new Promise(r => setTimeout(r, 0));
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const nextQuery = async () => {
    while (!window.__bench.held.length) await tick();
    return window.__bench.held.shift();
  };
  const search = document.getElementById('q');
  return (async () => {
    const laidOut = [];
    const presented = [];
    const keystroke = [];
    for (let i = 0; i < runs; i++) {
      // One keystroke: the input handler and the layout it causes; the query follows 160 ms later.
      const k0 = performance.now();
      search.value = i % 2 ? 'a' : 'ab';
      search.dispatchEvent(new Event('input', { bubbles: true }));
      void document.getElementById('lbody').offsetHeight;
      keystroke.push(performance.now() - k0);

      const request = await nextQuery();
      await frame();
      const t0 = performance.now();
      window.__pelsor_reply(request.id, { ok: true, data: reply });
      await tick();
      void document.getElementById('lbody').offsetHeight;
      laidOut.push(performance.now() - t0);
      await frame();
      presented.push(performance.now() - t0);
    }
    return { laidOut, presented, keystroke, rows: document.querySelectorAll('#lbody .tr').length };
  })();
}

// The renderer main thread's self time by event name, per run, from a chromium trace: complete
// events nest by time, and each one's own share is its duration less its children's.
function mainThreadTime(trace, runs) {
  const events = JSON.parse(trace).traceEvents;
  const main = events.find(e => e.name === 'thread_name' && e.args.name === 'CrRendererMain');
  const spans = events
    .filter(e => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid && e.dur > 0)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const open = [];
  for (const e of spans) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    const parent = open.at(-1);
    if (parent) self.set(parent.name, (self.get(parent.name) || 0) - e.dur);
    self.set(e.name, (self.get(e.name) || 0) + e.dur);
    open.push(e);
  }
  return [...self].filter(([, us]) => us / runs >= 50).sort((a, b) => b[1] - a[1])
    .map(([name, us]) => `    ${name.padEnd(40)} ${(us / runs / 1000).toFixed(2).padStart(6)} ms`);
}

function stats(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = q => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(2).padStart(6)} ms   p95 ${at(0.95).toFixed(2).padStart(6)} ms`;
}

const browser = await launch();
try {
  const results = {};
  for (const [name, reply] of [['empty day (reference)', empty], ['500-row day', day500]]) {
    const { page, context } = await openPage(browser, { backend: { attach: p => p.addInitScript(channel, VERSION) } });
    await page.locator('#side [data-k="logs"]').click();
    // The query sent on entering the screen is answered first; every timed query is the only one.
    await page.evaluate(async () => {
      while (!window.__bench.held.length) await new Promise(r => setTimeout(r, 0));
      const first = window.__bench.held.shift();
      window.__pelsor_reply(first.id, { ok: true, data: { exists: false, rows: [], total: 0, truncated: false } });
    });
    if (TRACE) {
      await browser.startTracing(page, {
        categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink'],
      });
    }
    results[name] = await page.evaluate(measure, [reply, RUNS]);
    if (TRACE) results[name].trace = mainThreadTime((await browser.stopTracing()).toString(), RUNS);
    await context.close();
  }
  console.log(`run-history screen, ${RUNS} runs each, chromium ${browser.version()}`);
  for (const [name, r] of Object.entries(results)) {
    console.log(`${name} (${r.rows} rows shown)`);
    console.log(`  reply -> laid-out table     ${stats(r.laidOut)}`);
    console.log(`  reply -> next frame         ${stats(r.presented)}`);
    console.log(`  search keystroke            ${stats(r.keystroke)}`);
    if (r.trace) console.log('  main thread per run (self time):\n' + r.trace.join('\n'));
  }
} finally {
  await browser.close();
}
