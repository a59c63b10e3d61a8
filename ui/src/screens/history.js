// @ts-check
// The history screens: 실행 기록 (one day of the agent's run log, with date steps, search and the
// selected row's command) and 백그라운드 작업 (the jobs and the selected job's log, followed while
// the screen is open).
import { call } from '../bridge.js';
import { ACTIONS, INPUTS, SCREENS, byId, keepFocus, perform, render } from '../frame.js';
import { BUTTON_ROLE, card, dot, emptyBox, group, logBox, svg } from '../markup.js';
import { state } from '../state.js';
import { dateText, durationText, escapeHtml, firstChars, shiftDay, textOf, today } from '../text.js';

// The result badge of a run-log row: [dot kind, text].
function badgeOf(r) {
  if (r.denied === true) return ['fail', '차단'];
  if (r.code === null || r.code === undefined) return ['idle', '-'];
  if (r.code === 0) return ['ok', '성공 0'];
  return ['fail', '실패 ' + r.code];
}

function badge(r) {
  const [kind, text] = badgeOf(r);
  return '<span class="badge">' + dot(kind) + escapeHtml(text) + '</span>';
}

// One row of the table, cloned from a template parsed once: a day of 500 rows is built with no HTML
// to parse and no layout read on the way. Each cell holds a text node already, whose data is set.
let logRowTemplate = null;

function newLogRow() {
  if (!logRowTemplate) {
    const t = document.createElement('template');
    t.innerHTML =
      '<div class="tr" data-action="log" ' +
      BUTTON_ROLE +
      '><span class="tnum"> </span><span class="mono"> </span>' +
      '<span> </span><span class="badge"><span class="dot"></span> </span><span class="num sub tnum"> </span></div>';
    logRowTemplate = t.content.firstChild;
  }
  return logRowTemplate.cloneNode(true);
}

// Writes row r, index i, into a row element made by newLogRow (new, or showing another row).
function setLogRow(el, r, i, selected) {
  const time = el.firstChild;
  const tool = time.nextSibling;
  const host = tool.nextSibling;
  const result = host.nextSibling;
  const dur = result.nextSibling;
  const [kind, text] = badgeOf(r);
  // A row keeps its index, selection and dot kind on the element: a reply mostly leaves them as they
  // were, and writing them again costs as much as writing the texts.
  if (el.logIndex !== i) {
    el.logIndex = i;
    el.setAttribute('data-index', i);
  }
  if (el.logSelected !== selected) markLogRow(el, selected);
  if (el.logKind !== kind) {
    el.logKind = kind;
    result.firstChild.className = 'dot ' + kind;
  }
  time.firstChild.data = firstChars(r.t, 5);
  tool.firstChild.data = r.tool ?? '';
  host.firstChild.data = r.host ?? '';
  result.lastChild.data = text;
  dur.firstChild.data = durationText(r.dur);
}

function markLogRow(el, selected) {
  el.logSelected = selected;
  el.classList.toggle('on', selected);
  if (selected) el.setAttribute('aria-current', 'true');
  else el.removeAttribute('aria-current');
}

// The rows go into blocks of LOG_BLOCK. A block off screen is skipped by style, layout and paint
// (content-visibility in the style sheet) and stands in at the height of its --rows rows of 40 px,
// so a 500-row day costs the browser the blocks in view and one box for each of the others, and
// the scroll height is exact before a block is drawn, also after a reply changed its row count.
// The first three blocks (more than a window's height) are always drawn: rows put back after a
// message are then styled and laid out with the reply, not in the next frame, where the browser
// would first have to find out that they are on screen.
const LOG_BLOCK = 10;

// The most rows a day's reply holds: the newest 500 records.
const MAX_LOG_ROWS = 500;

// Blocks of rows not in the table: those of the last table while the body shows a message or the
// screen is drawn again, and those built before the first day (prepareLogRows), for the next rows.
let spareLogBlocks = [];

// Takes the table's blocks out of the body (a message or a new screen replaces it) into the spares,
// first in line. A block is made only when none is spare, so there are never more than a full day's.
function keepLogBlocks(box) {
  const blocks = box.querySelectorAll(':scope > .lblk');
  if (blocks.length) spareLogBlocks = [...blocks, ...spareLogBlocks];
}

function logMessage(box, text) {
  keepLogBlocks(box);
  box.innerHTML = emptyBox(text);
}

function newLogBlock() {
  const block = document.createElement('div');
  block.className = 'lblk';
  return block;
}

// Runs work that can wait once the browser is idle; WebKit has no requestIdleCallback, so there it
// runs a little after the current work instead.
export function whenIdle(work) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(work, { timeout: 2000 });
  else setTimeout(work, 200);
}

// Builds the rows of a full day once the page is idle after it opened: the first day shown then only
// writes the rows' texts, as a search does, and the functions doing it have run before. The first
// block is also laid out once, hidden at the end of the page: the browser asks the system for each
// font family the row's style names the first time such a row is laid out (a few milliseconds), not
// with the reply.
export function prepareLogRows() {
  if (spareLogBlocks.length || document.querySelector('.lblk')) return;
  const sample = { t: '00:00:00', tool: 'run_command', host: 'web', code: 0, dur: 1234 };
  for (let b = 0; b < MAX_LOG_ROWS / LOG_BLOCK; b++) {
    const block = newLogBlock();
    for (let i = 0; i < LOG_BLOCK; i++) setLogRow(block.appendChild(newLogRow()), sample, b * LOG_BLOCK + i, false);
    spareLogBlocks.push(block);
  }
  const warm = document.createElement('div');
  warm.className = 'lwarm';
  warm.setAttribute('aria-hidden', 'true');
  warm.append(spareLogBlocks[0]);
  document.body.append(warm);
  // Gone after the next frame; a reply before that takes the block out of it as a spare.
  requestAnimationFrame(() => setTimeout(() => warm.remove(), 0));
}

// A new reply rewrites the rows the table already shows (or showed before a message) in place, as
// a search mostly changes their texts, and only adds or removes the difference: the elements of a
// 500-row table are not built, styled and collected again for each query.
function fillLogBody(box) {
  const logs = state.logs;
  if (!logs.exists || (logs.total === 0 && !logs.query.trim())) {
    logMessage(box, '이 날짜의 기록이 없습니다');
    return;
  }
  if (!logs.rows.length) {
    logMessage(box, '검색 결과가 없습니다');
    return;
  }
  if (box.firstElementChild && !box.firstElementChild.classList.contains('lblk')) box.replaceChildren();
  const added = document.createDocumentFragment();
  let b = 0;
  for (let start = 0; start < logs.rows.length; start += LOG_BLOCK, b++) {
    const end = Math.min(start + LOG_BLOCK, logs.rows.length);
    let block = box.children[b];
    if (!block && spareLogBlocks.length) added.append((block = spareLogBlocks.shift()));
    if (!block) added.append((block = newLogBlock()));
    block.style.setProperty('--rows', end - start);
    const rows = block.children;
    for (let i = start; i < end; i++) {
      const el = rows[i - start] || block.appendChild(newLogRow());
      setLogRow(el, logs.rows[i], i, i === logs.selected);
    }
    while (rows.length > end - start) rows[rows.length - 1].remove();
  }
  while (box.children.length > b) box.lastElementChild.remove();
  box.append(added);
}

// The row element of row index i in the table body, or null.
function logRowAt(body, i) {
  const block = body.children[Math.floor(i / LOG_BLOCK)];
  return (block && block.children[i % LOG_BLOCK]) || null;
}

function logNote() {
  const logs = state.logs;
  if (!logs.truncated) return '';
  return '<div class="note">최근 ' + logs.rows.length + '건만 표시합니다 (전체 ' + logs.total + '건)</div>';
}

function logDetail() {
  const logs = state.logs;
  const r = logs.exists && logs.rows[logs.selected];
  if (!r) return '';
  return group(
    '명령',
    card(
      '<div class="cmdbox">' +
        escapeHtml(r.cmd) +
        '</div>' +
        '<div class="meta">' +
        badge(r) +
        escapeHtml('· ' + textOf(r.host) + ' · ' + textOf(r.tool) + ' · ' + durationText(r.dur)) +
        '</div>',
    ),
  );
}

function viewLogs() {
  const logs = state.logs;
  const last = logs.date >= today();
  return (
    '<div class="bar"><div class="dnav">' +
    '<button class="ib" data-action="previous-day" aria-label="이전 날">' +
    svg('back') +
    '</button>' +
    '<div class="dtxt" id="ldate" role="spinbutton" tabindex="0" aria-label="날짜" aria-valuetext="' +
    escapeHtml(dateText(logs.date)) +
    '">' +
    escapeHtml(dateText(logs.date)) +
    '</div>' +
    '<button class="ib" data-action="next-day" aria-label="다음 날"' +
    (last ? ' disabled' : '') +
    '>' +
    svg('chev') +
    '</button>' +
    '</div><div class="search">' +
    svg('search') +
    '<input class="in" id="q" data-input="search" placeholder="검색" aria-label="검색" value="' +
    escapeHtml(logs.query) +
    '" autocomplete="off" spellcheck="false"></div></div>' +
    '<div class="card tbl"><div class="th"><span>시각</span><span>도구</span><span>호스트</span><span>결과</span>' +
    '<span class="num">소요</span></div><div id="lbody"></div></div>' +
    '<div id="lnote">' +
    logNote() +
    '</div><div id="ldet">' +
    logDetail() +
    '</div>'
  );
}

// Replaces only the parts a query changes, so the search box keeps its focus and caret.
function paintLogs() {
  if (state.tab !== 'logs' || !byId('lbody')) return;
  keepFocus(() => {
    fillLogBody(byId('lbody'));
    byId('lnote').innerHTML = logNote();
    byId('ldet').innerHTML = logDetail();
  });
}

// A click on a row moves the selection and redraws the detail; the rows stay as they are.
function selectLog(i) {
  const logs = state.logs;
  const body = byId('lbody');
  logs.selected = i;
  if (!body) return;
  for (const el of body.querySelectorAll('.tr.on')) markLogRow(el, false);
  const row = logRowAt(body, i);
  if (row) markLogRow(row, true);
  byId('ldet').innerHTML = logDetail();
}

async function loadLogs() {
  const logs = state.logs;
  const tok = ++logs.queryNumber;
  let r;
  try {
    r = await call('logs.day', { date: logs.date, query: logs.query });
  } catch {
    return;
  }
  if (tok !== logs.queryNumber) return;
  logs.rows = Array.isArray(r.rows) ? r.rows : [];
  logs.exists = r.exists === true;
  logs.total = typeof r.total === 'number' ? r.total : logs.rows.length;
  logs.truncated = r.truncated === true;
  if (!(logs.selected >= 0 && logs.selected < logs.rows.length)) logs.selected = 0;
  paintLogs();
}

let searchTimer = 0;

function searchInput(value) {
  state.logs.query = value;
  clearTimeout(searchTimer);
  searchTimer = setTimeout(loadLogs, 160);
}

function stepDay(n) {
  const logs = state.logs;
  if (n > 0 && logs.date >= today()) return;
  logs.date = shiftDay(logs.date, n);
  logs.selected = 0;
  render(true);
  return loadLogs();
}

function jobState(j) {
  if (j.state === 'run') return ['run', '진행 중'];
  if (j.state === 'ok') return ['ok', '완료'];
  if (j.state === 'stop') return ['fail', '중단'];
  return ['fail', '실패' + (j.code === null || j.code === undefined ? '' : ' ' + j.code)];
}

function viewJobs() {
  const jobs = state.jobs;
  if (!jobs.rows.length) return group('작업 목록', card(emptyBox('백그라운드 작업이 없습니다')));
  let html = group(
    '작업 목록',
    card(
      jobs.rows
        .map(j => {
          const [kind, text] = jobState(j);
          return (
            '<div class="jr' +
            (j.id === jobs.selected ? ' on" aria-current="true' : '') +
            '" data-action="job" data-key="' +
            escapeHtml(j.id) +
            '" ' +
            BUTTON_ROLE +
            '>' +
            '<span class="jid" title="' +
            escapeHtml(j.id) +
            '">' +
            escapeHtml(firstChars(j.id, 8)) +
            '</span>' +
            '<span class="sub">' +
            escapeHtml(j.host) +
            '</span>' +
            '<span>' +
            escapeHtml(j.kind) +
            '<span class="sub">' +
            escapeHtml(' · ' + textOf(j.started)) +
            '</span></span>' +
            '<span class="stat">' +
            dot(kind) +
            escapeHtml(text) +
            '</span></div>'
          );
        })
        .join(''),
    ),
  );
  if (jobs.selected !== null)
    html += group('작업 ' + firstChars(jobs.selected, 8) + ' 로그', card(logBox([jobs.log], '', 'jlog')));
  return html;
}

async function loadJobs(keep) {
  const jobs = state.jobs;
  const r = await call('jobs.list');
  const rows = Array.isArray(r.rows) ? r.rows : [];
  let changed = JSON.stringify(rows) !== JSON.stringify(jobs.rows);
  jobs.rows = rows;
  if (jobs.selected === null || !rows.some(j => j.id === jobs.selected)) {
    const first = rows.length ? rows[0].id : null;
    if (first !== jobs.selected) changed = true;
    jobs.selected = first;
  }
  let log = '';
  if (jobs.selected !== null) {
    try {
      log = textOf((await call('jobs.log', { id: jobs.selected })).text);
    } catch {
      log = changed ? '' : jobs.log;
    }
  }
  const logChanged = log !== jobs.log;
  jobs.log = log;
  if (state.tab !== 'jobs') return;
  if (changed || !keep) render(true);
  else if (logChanged && byId('jlog')) byId('jlog').textContent = log;
}

async function selectJob(id) {
  let r;
  try {
    r = await call('jobs.log', { id });
  } catch {
    return;
  }
  state.jobs.selected = id;
  state.jobs.log = textOf(r.text);
  if (state.tab === 'jobs') render(true);
}

const DATE_KEYS = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1 };

SCREENS.logs = {
  view: viewLogs,
  fill: () => fillLogBody(byId('lbody')),
  replacing: () => {
    const body = byId('lbody');
    if (body) keepLogBlocks(body);
  },
  load: loadLogs,
  // The arrow keys move the date while it has the focus.
  key: (e, el) => {
    const step = DATE_KEYS[/** @type {keyof DATE_KEYS} */ (e.key)];
    if (el.id !== 'ldate' || !step) return false;
    e.preventDefault();
    perform(() => stepDay(step));
    return true;
  },
};
SCREENS.jobs = { view: viewJobs, load: () => loadJobs(false), poll: () => loadJobs(true) };

Object.assign(ACTIONS, {
  'previous-day': () => stepDay(-1),
  'next-day': () => stepDay(1),
  log: el => selectLog(Number(el.dataset.index)),
  job: el => selectJob(el.dataset.key || ''),
});

INPUTS.search = el => searchInput(/** @type {HTMLInputElement} */ (el).value);
