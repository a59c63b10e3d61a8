#!/usr/bin/env node
// Measures the run-history screen in Debian's chromium: the time from the logs.day reply of a
// 500-row day to the next painted frame, and the cost of one search keystroke, side by side with
// the same path for an empty day (the fixed cost of a reply and the wait for the frame: the
// reference). Three 500-row cases: a search whose reply replaces 500 other rows (every cell
// changes); a day whose reply follows a day without records; and the first day shown after the
// page opened: a new page for each run, left until it is idle (its fonts loaded), as a window is
// before anybody clicks in it, then the reply to the query the screen sends on entering.
// A frame counts as painted only once the table's first row is drawn in it: rows left for a later
// frame count until that frame.
// The targets: reply to painted frame within one frame (16 ms) at the median and 24 ms at the
// 95th percentile, a keystroke within 4 ms at the median. Prints the figures and the targets and
// exits 1 on a miss.
//
//   node bench/page/render.mjs [iterations] [--trace] [--page FILE]
//
// --page times another copy of the page (with its fonts/ folder beside it), for a before and after.
// --trace records chromium's trace of each measured page and prints where the renderer's main
// thread spent its processor time per run (self time by event: script, style, layout, paint, GC,
// ...). Processor time, unlike the milliseconds above, hardly changes when other work shares the
// machine, so it compares two versions of the page on a busy machine.
import { launch, openPage } from '../../tests/e2e/page/browser.mjs';
import { VERSION } from '../../tests/e2e/page/world.mjs';

const args = process.argv.slice(2);
const TRACE = args.includes('--trace');
const PAGE = args.includes('--page') ? args[args.indexOf('--page') + 1] : undefined;
const RUNS = Number(args.find((a, i) => !a.startsWith('--') && args[i - 1] !== '--page') || 40);
const FRAME_MS = 16;
const FRAME_P95_MS = 24;
const KEYSTROKE_MS = 4;

// A day of 500 rows; `shift` changes every cell, so that two days differ in each row.
function day(shift) {
  return {
    exists: true, total: 500, truncated: false,
    rows: Array.from({ length: 500 }, (_, n) => {
      const i = n + shift;
      return {
        t: `${String(23 - (i % 24)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:07`,
        tool: ['run_command', 'claude_ask', 'job_start'][i % 3],
        host: ['web', 'db', 'office-pc'][i % 3],
        code: i % 7 === 0 ? 1 : 0,
        dur: (i * 37) % 40000,
        cmd: `systemctl status nginx --no-pager --lines=${i} && journalctl -u app -n 50 | grep -i error`,
        denied: i % 50 === 0,
      };
    }),
  };
}
const empty = { exists: false, rows: [], total: 0, truncated: false };

// name, the replies answered in turn (null: not timed, answered with an empty day first), and
// whether each run has a page of its own whose first query is the timed one.
const CASES = [
  ['empty day (reference)', [empty], false],
  ['500-row day replacing another 500 (search)', [day(0), day(1)], false],
  ['500-row day after a day without records', [null, day(0), null, day(1)], false],
  ['first 500-row day after the page opened', [day(0)], true],
];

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

function measure([replies, runs, entering]) {
  const tick = () => new Promise(r => setTimeout(r, 0));
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const nextQuery = async () => {
    while (!window.__bench.held.length) await tick();
    return window.__bench.held.shift();
  };
  const search = document.getElementById('q');
  const body = document.getElementById('lbody');
  // Whether the first row (if any) has been drawn: false while the browser still skips it.
  const drawn = () => {
    const row = body.querySelector('.tr');
    return !row || row.checkVisibility({ contentVisibilityAuto: true });
  };
  return (async () => {
    const laidOut = [];
    const presented = [];
    const keystroke = [];
    let late = 0;
    let turn = 0;
    for (let i = 0; i < runs;) {
      // On entering, the timed reply answers the query the screen sent; otherwise one keystroke
      // (the input handler and the layout it causes) sends the query 160 ms later.
      let reply = replies[0];
      if (!entering) {
        const k0 = performance.now();
        search.value = turn % 2 ? 'a' : 'ab';
        search.dispatchEvent(new Event('input', { bubbles: true }));
        void body.offsetHeight;
        reply = replies[turn++ % replies.length];
        if (reply) keystroke.push(performance.now() - k0);
      }

      const request = await nextQuery();
      await frame();
      const t0 = performance.now();
      window.__pelsor_reply(request.id, { ok: true, data: reply || { exists: false, rows: [], total: 0, truncated: false } });
      if (!reply) {
        await frame();
        continue;
      }
      await tick();
      void body.offsetHeight;
      laidOut.push(performance.now() - t0);
      await frame();
      if (!drawn()) late++;
      while (!drawn()) await frame();
      presented.push(performance.now() - t0);
      i++;
    }
    return { laidOut, presented, keystroke, late, rows: body.querySelectorAll('.tr').length };
  })();
}

// The renderer main thread's processor self time by event name, per run, from a chromium trace:
// complete events nest by wall time, and each one's own share is its thread time (tdur) less its
// children's.
function mainThreadTime(trace, runs) {
  const events = JSON.parse(trace).traceEvents;
  const main = events.find(e => e.name === 'thread_name' && e.args.name === 'CrRendererMain');
  const spans = events
    .filter(e => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid && e.dur > 0)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const open = [];
  let total = 0;
  for (const e of spans) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    const parent = open.at(-1);
    const took = e.tdur ?? e.dur;
    if (parent) self.set(parent.name, (self.get(parent.name) || 0) - took);
    else total += took;
    self.set(e.name, (self.get(e.name) || 0) + took);
    open.push(e);
  }
  const line = (name, us) => `    ${name.padEnd(44)} ${(us / runs / 1000).toFixed(2).padStart(6)} ms`;
  return [line('all of the main thread', total)].concat([...self].filter(([, us]) => us / runs >= 200)
    .sort((a, b) => b[1] - a[1]).map(([name, us]) => line(name, us)));
}

function quantile(values, q) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function stats(values) {
  return `median ${quantile(values, 0.5).toFixed(2).padStart(6)} ms   p95 ${quantile(values, 0.95).toFixed(2).padStart(6)} ms`;
}

// Opens the page on the run-history screen and runs `runs` timed replies in it. `entering`: the
// page is first left until it is idle, and the one timed reply answers the query sent on entering.
async function timed(replies, runs, entering) {
  const { page, context } = await openPage(browser, {
    file: PAGE, backend: { attach: p => p.addInitScript(channel, VERSION) },
  });
  try {
    if (entering) await page.evaluate(async () => {
      await document.fonts.ready;
      await new Promise(r => requestIdleCallback(r));
    });
    await page.locator('#side [data-key="logs"]').click();
    // Otherwise the query sent on entering the screen is answered first; every timed query is the
    // only one.
    if (!entering) await page.evaluate(async () => {
      while (!window.__bench.held.length) await new Promise(r => setTimeout(r, 0));
      const first = window.__bench.held.shift();
      window.__pelsor_reply(first.id, { ok: true, data: { exists: false, rows: [], total: 0, truncated: false } });
    });
    if (TRACE) await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'v8'] });
    const result = await page.evaluate(measure, [replies, runs, entering]);
    if (TRACE) result.trace = (await browser.stopTracing()).toString();
    return result;
  } finally {
    await context.close();
  }
}

const browser = await launch();
const results = {};
try {
  for (const [name, replies, pageEach] of CASES) {
    if (!pageEach) {
      results[name] = await timed(replies, RUNS);
      if (TRACE) results[name].trace = mainThreadTime(results[name].trace, RUNS);
      continue;
    }
    const all = { laidOut: [], presented: [], keystroke: [], late: 0, rows: 0 };
    for (let i = 0; i < RUNS; i++) {
      const one = await timed(replies, 1, true);
      for (const key of ['laidOut', 'presented', 'keystroke']) all[key].push(...one[key]);
      all.late += one.late;
      all.rows = one.rows;
      if (TRACE && i === RUNS - 1) all.trace = mainThreadTime(one.trace, 1);
    }
    results[name] = all;
  }
} finally {
  await browser.close();
}

console.log(`run-history screen${PAGE ? ' of ' + PAGE : ''}, ${RUNS} runs each, chromium ${browser.version()}`);
for (const [name, r] of Object.entries(results)) {
  console.log(`${name} (${r.rows} rows shown; first row drawn a frame late in ${r.late} of ${RUNS} runs)`);
  console.log(`  reply -> laid-out table     ${stats(r.laidOut)}`);
  console.log(`  reply -> painted frame      ${stats(r.presented)}`);
  if (r.keystroke.length) console.log(`  search keystroke            ${stats(r.keystroke)}`);
  const which = CASES.find(c => c[0] === name)[2] ? 'the last run' : 'per run';
  if (r.trace) console.log(`  main thread processor time, ${which} (self time):\n` + r.trace.join('\n'));
}

let status = 0;
function report(what, value, target) {
  const verdict = value <= target ? 'meets' : 'MISSES';
  if (value > target) status = 1;
  console.log(`${what.padEnd(72)} ${value.toFixed(2).padStart(7)} ms  (target <= ${target}) ${verdict}`);
}
console.log();
for (const [name, r] of Object.entries(results)) {
  if (r.rows !== 500 && name !== CASES[0][0]) {
    console.log(`${name}: ${r.rows} rows shown, not 500`);
    status = 1;
  }
}
for (const [name] of CASES.slice(1)) {
  const r = results[name];
  report(`${name}: reply -> painted frame, median`, quantile(r.presented, 0.5), FRAME_MS);
  report(`${name}: reply -> painted frame, p95`, quantile(r.presented, 0.95), FRAME_P95_MS);
}
report('search keystroke beside a 500-row table, median', quantile(results[CASES[1][0]].keystroke, 0.5), KEYSTROKE_MS);
process.exit(status);
