// Run history and background jobs, against a scripted backend with the browser's clock under
// control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, HOLD, until } from './browser.mjs';
import { world } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

function logRow(fields) {
  return { t: '10:00:00', tool: 'run_command', host: 'web', code: 0, dur: 10, cmd: 'ls', denied: false, ...fields };
}

function day(rows, extra = {}) {
  return { exists: true, rows, total: rows.length, truncated: false, ...extra };
}

async function openLogs(backend, opts = {}) {
  const o = await openPage(browser, { backend, clock: new Date('2025-06-02T10:00:00'), ...opts });
  await o.page.locator('#view [data-action="host"]').first().waitFor();
  await o.page.click('#side [data-key="logs"]');
  return o;
}

async function quiet(page) {
  await page.evaluate(() => 0);
  await new Promise(r => setTimeout(r, 100));
}

const bodyText = page => page.locator('#lbody .tr .mono').allTextContents();

test('a late reply of an older search never replaces a newer one, and the search box keeps focus', async () => {
  const backend = world({ 'logs.day': () => HOLD });
  const { page, context, errors } = await openLogs(backend);
  try {
    await until(() => backend.of('logs.day').length === 1, 'the first query');
    await backend.of('logs.day')[0].answer(day([logRow({ tool: 'all' })]));
    await page.locator('#lbody .tr').waitFor();

    await page.click('#q');
    await page.keyboard.type('ru');
    await page.clock.runFor(160);
    await until(() => backend.of('logs.day').length === 2, 'the query for "ru"');
    await page.keyboard.type('n');
    await page.clock.runFor(159);
    await quiet(page);
    assert.equal(backend.of('logs.day').length, 2, 'one query per pause in typing');
    await page.clock.runFor(1);
    await until(() => backend.of('logs.day').length === 3, 'the query for "run"');
    const [, older, newer] = backend.of('logs.day');
    assert.deepEqual([older.args.query, newer.args.query], ['ru', 'run']);
    assert.equal(newer.args.date, '2025-06-02');

    await newer.answer(day([logRow({ tool: 'newer' })]));
    await until(async () => (await bodyText(page)).join() === 'newer', 'the newer rows');
    await older.answer(day([logRow({ tool: 'older-1' }), logRow({ tool: 'older-2' })]));
    await quiet(page);
    assert.deepEqual(await bodyText(page), ['newer']);
    const focus = await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]);
    assert.deepEqual(focus, ['q', 3]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('stepping back from 1 March shows the end of February with its weekday', async () => {
  for (const [now, shown, asked] of [
    ['2025-03-01T12:00:00+09:00', '2025년 2월 28일 금요일', '2025-02-28'],
    ['2024-03-01T00:30:00+09:00', '2024년 2월 29일 목요일', '2024-02-29'],
  ]) {
    const backend = world();
    const { page, context } = await openLogs(backend, { clock: new Date(now), timezoneId: 'Asia/Seoul' });
    try {
      await until(() => backend.of('logs.day').length === 1, 'the first query');
      assert.equal(await page.locator('[data-action="next-day"]').isDisabled(), true);
      await page.click('[data-action="previous-day"]');
      assert.equal(await page.locator('#ldate').textContent(), shown);
      await until(() => backend.of('logs.day').length === 2, 'the query of the day before');
      assert.equal(backend.of('logs.day')[1].args.date, asked);
      assert.equal(await page.locator('[data-action="next-day"]').isDisabled(), false);
      await page.click('[data-action="next-day"]');
      assert.equal(await page.locator('#ldate').textContent(), now.startsWith('2025') ? '2025년 3월 1일 토요일' : '2024년 3월 1일 금요일');
      assert.equal(await page.locator('[data-action="next-day"]').isDisabled(), true);
    } finally {
      await context.close();
    }
  }
});

test('600 matching rows show the 500 sent and the truncation note', async () => {
  const rows = Array.from({ length: 500 }, (_, i) => logRow({ cmd: 'cmd ' + i }));
  const backend = world({ 'logs.day': () => day(rows, { total: 600, truncated: true }) });
  const { page, context } = await openLogs(backend);
  try {
    await page.locator('#lnote .note').waitFor();
    assert.equal(await page.locator('#lbody .tr').count(), 500);
    assert.equal(await page.locator('#lnote').textContent(), '최근 500건만 표시합니다 (전체 600건)');
  } finally {
    await context.close();
  }
});

test('result badges, durations, the detail and the empty messages', async () => {
  const rows = [
    [logRow({ denied: true, code: 1, dur: null }), '차단', 'fail', '-'],
    [logRow({ code: null, dur: 999 }), '-', 'idle', '999 ms'],
    [logRow({ code: 0, dur: 1000 }), '성공 0', 'ok', '1.0초'],
    [logRow({ code: 2, dur: 38200 }), '실패 2', 'fail', '38.2초'],
  ];
  let reply = day(rows.map(r => r[0]));
  const backend = world({ 'logs.day': () => reply });
  const { page, context } = await openLogs(backend);
  try {
    await page.locator('#lbody .tr').first().waitFor();
    for (const [i, [, text, dot, dur]] of rows.entries()) {
      const row = page.locator('#lbody .tr').nth(i);
      assert.equal(await row.locator('.badge').textContent(), text);
      assert.equal(await row.locator('.badge .dot').getAttribute('class'), 'dot ' + dot);
      assert.equal(await row.locator('.num').textContent(), dur);
    }
    await page.locator('#lbody .tr').nth(3).click();
    assert.equal(await page.locator('#lbody .tr.on').getAttribute('data-index'), '3');
    assert.equal(await page.locator('#ldet .meta').textContent(), '실패 2· web · run_command · 38.2초');
    assert.equal(backend.of('logs.day').length, 1, 'selecting a row sends nothing');

    for (const [next, query, message] of [
      [{ exists: false, rows: [], total: 0, truncated: false }, 'x', '이 날짜의 기록이 없습니다'],
      [day([], { total: 0 }), '', '이 날짜의 기록이 없습니다'],
      [day([], { total: 4 }), 'zzz', '검색 결과가 없습니다'],
    ]) {
      reply = next;
      await page.fill('#q', query);
      await page.clock.runFor(160);
      await until(async () => (await page.locator('#lbody').textContent()) === message, message);
      assert.equal(await page.locator('#ldet').textContent(), '');
    }
  } finally {
    await context.close();
  }
});

// What the table shows: per row its index, tool, result text and whether it is marked selected;
// and the body's height, which must be 40 px a row whether or not the browser has drawn them yet.
function shownTable(page) {
  return page.evaluate(() => {
    const rows = [...document.querySelectorAll('#lbody .tr')].map(r =>
      [r.dataset.index, r.querySelector('.mono').textContent, r.querySelector('.badge').textContent,
        r.classList.contains('on') && r.getAttribute('aria-current') === 'true']);
    return { rows, height: document.getElementById('lbody').getBoundingClientRect().height };
  });
}

function expectedTable(rows, sel) {
  return {
    rows: rows.map((r, i) => [String(i), r.tool, r.code === 0 ? '성공 0' : '실패 ' + r.code, i === sel]),
    height: rows.length * 40,
  };
}

const toolRows = (n, name) => Array.from({ length: n }, (_, i) => logRow({ tool: `${name}-${i}`, code: i % 3, cmd: `${name} ${i}` }));

test('each reply leaves exactly its rows in the table, in order, with the selection and the height', async () => {
  let reply = day(toolRows(500, 'first'));
  const backend = world({ 'logs.day': () => reply });
  const { page, context, errors } = await openLogs(backend);
  try {
    await page.locator('#lbody .tr').first().waitFor();
    assert.deepEqual(await shownTable(page), expectedTable(reply.rows, 0));
    // A row far below the first screen: clicking scrolls to it and selects it.
    await page.locator('#lbody [data-index="260"]').click();
    assert.equal(await page.locator('#ldet .cmdbox').textContent(), 'first 260');
    assert.deepEqual(await shownTable(page), expectedTable(reply.rows, 260));

    // [search text, rows of the reply, selected row after it]: fewer rows drop the selection to the
    // first row; more rows, other rows and rows after an empty result keep or take their places.
    for (const [query, rows, sel] of [
      ['a', toolRows(30, 'fewer'), 0],
      ['ab', toolRows(26, 'one-block-and-one'), 0],
      ['abc', toolRows(500, 'more'), 0],
      ['abcd', [], null],
      ['abcde', toolRows(3, 'after-empty'), 0],
    ]) {
      reply = day(rows, { total: 600 });
      await page.fill('#q', query);
      await page.clock.runFor(160);
      await until(() => backend.of('logs.day').at(-1).args.query === query, 'the query for ' + query);
      if (!rows.length) {
        await until(async () => (await page.locator('#lbody').textContent()) === '검색 결과가 없습니다', 'the empty result');
        continue;
      }
      await until(async () => (await page.locator('#lbody .mono').first().textContent()) === rows[0].tool, 'the rows of ' + query);
      assert.deepEqual(await shownTable(page), expectedTable(rows, sel), query);
      assert.equal(await page.locator('#ldet .cmdbox').textContent(), rows[sel].cmd, query);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a reply keeps the scroll position, and the rows in view are the ones at that position', async () => {
  let reply = day(toolRows(500, 'before'));
  const backend = world({ 'logs.day': () => reply });
  const { page, context } = await openLogs(backend);
  try {
    await page.locator('#lbody .tr').first().waitFor();
    // Which row the view shows at its middle, read through hit testing of the painted page.
    const rowInView = () => page.evaluate(() => {
      const view = document.getElementById('view').getBoundingClientRect();
      const hit = document.elementFromPoint(view.left + 100, view.top + view.height / 2);
      const row = hit && hit.closest('.tr');
      return row && [row.dataset.index, row.querySelector('.mono').textContent];
    });
    // The search text is typed, the view scrolled down, and then the reply arrives.
    reply = day(toolRows(500, 'after'));
    await page.fill('#q', 'x');
    await page.evaluate(() => { document.getElementById('view').scrollTop = 12000; });
    const before = await until(rowInView, 'a row in view');
    assert.equal(before[1], 'before-' + before[0]);
    assert.ok(Number(before[0]) > 250, 'scrolled down to row ' + before[0]);
    await page.clock.runFor(160);
    await until(async () => (await rowInView())?.[1].startsWith('after-'), 'the new rows');
    assert.deepEqual(await rowInView(), [before[0], 'after-' + before[0]]);
    assert.equal(await page.evaluate(() => document.getElementById('view').scrollTop), 12000);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  } finally {
    await context.close();
  }
});

function job(id, state, code = null) {
  return { id, host: 'web', kind: 'build', started: '06-02 09:00:00', state, label: '', code };
}

test('the job poll keeps the selection and redraws only what changed', async () => {
  const backend = world({
    'jobs.list': (_, b) => ({ rows: b.state.jobs }),
    'jobs.log': (args, b) => ({ text: b.state.logs[args.id] ?? '(로그 파일이 없다)' }),
  });
  backend.state.jobs = [job('aaaaaaaa-1111', 'run'), job('bbbbbbbb-2222', 'ok', 0), job('cccccccc-3333', 'stop', 130)];
  backend.state.logs = { 'aaaaaaaa-1111': 'a', 'bbbbbbbb-2222': 'b1', 'cccccccc-3333': 'c' };
  const { page, context } = await openPage(browser, { backend, clock: new Date('2025-06-02T10:00:00') });
  const selected = () => page.locator('#view .jr.on').getAttribute('data-key');
  const mark = () => page.evaluate(() => { document.querySelector('#view .jr').__mark = 1; });
  const marked = () => page.evaluate(() => document.querySelector('#view .jr').__mark === 1);
  const poll = async () => {
    const before = backend.of('jobs.list').length;
    await page.clock.runFor(4000);
    await until(() => backend.of('jobs.log').length && backend.of('jobs.list').length > before, 'the poll');
    await quiet(page);
  };
  try {
    await page.locator('#view [data-action="host"]').first().waitFor();
    await page.click('#side [data-key="jobs"]');
    await page.locator('#jlog').waitFor();
    assert.equal(await selected(), 'aaaaaaaa-1111');
    await page.click('[data-action="job"][data-key="bbbbbbbb-2222"]');
    await until(async () => (await page.locator('#jlog').textContent()) === 'b1', 'the clicked job log');
    assert.equal(await page.locator('#view .gt').nth(1).textContent(), '작업 bbbbbbbb 로그');

    await mark();
    await poll();
    assert.equal(await selected(), 'bbbbbbbb-2222');
    assert.equal(await marked(), true, 'nothing changed, nothing redrawn');

    backend.state.logs['bbbbbbbb-2222'] = 'b1\nb2';
    await poll();
    assert.equal(await page.locator('#jlog').textContent(), 'b1\nb2');
    assert.equal(await marked(), true, 'a grown log replaces only the log text');

    backend.state.jobs = [job('dddddddd-4444', 'fail', 1), ...backend.state.jobs];
    await poll();
    assert.equal(await marked(), false, 'a changed list is redrawn');
    assert.equal(await selected(), 'bbbbbbbb-2222');
    const states = await page.locator('#view .jr .stat').evaluateAll(els =>
      els.map(e => [e.querySelector('.dot').className, e.textContent]));
    assert.deepEqual(states, [['dot fail', '실패 1'], ['dot run', '진행 중'], ['dot ok', '완료'], ['dot fail', '중단']]);

    backend.state.jobs = backend.state.jobs.filter(j => j.id !== 'bbbbbbbb-2222');
    await poll();
    assert.equal(await selected(), 'dddddddd-4444');
  } finally {
    await context.close();
  }
});
