// @ts-check
// The frame around the screens: the sidebar, the header with the saved indicator, drawing the
// current screen, the category switch, and the one listener per kind of event that hands each
// user action to the screen that registered it. Each screen module fills the tables below when it
// is imported; the frame knows no screen by name.
import { call, hasChannel } from './bridge.js';
import { BUTTON_ROLE, PROGRAM_ICON, busyLabel, svg } from './markup.js';
import { state } from './state.js';
import { escapeHtml } from './text.js';

/**
 * @typedef {object} Screen
 * @property {() => string} view  the screen's markup, drawn from the state
 * @property {() => void} [fill]  fills what the markup leaves empty, before the scroll position is restored
 * @property {() => void} [drawn]  after the screen is in place: what needs the elements (errors, focus)
 * @property {() => void} [replacing]  before the screen's elements are replaced (keeps what can be reused)
 * @property {() => Promise<void>} [load]  loads the screen's data when the user enters it
 * @property {() => Promise<void>} [leave]  before the user goes to another category
 * @property {() => Promise<void>} [reselect]  a click on the current category
 * @property {(event: KeyboardEvent, el: HTMLElement) => boolean} [key]  takes a key (returns true) before the frame
 * @property {(el: HTMLElement) => void} [focusLeft]  one of the screen's controls lost the focus
 * @property {() => Promise<void>} [poll]  every 4 seconds while the screen is shown, quietly
 *
 * @typedef {(el: HTMLElement, event?: Event) => unknown} Action
 */

/** @type {{ [tab: string]: Screen }} the screens by category key */
export const SCREENS = {};
/** @type {{ [action: string]: Action }} what an element with that data-action does when pressed */
export const ACTIONS = {};
/** @type {{ [key: string]: () => unknown }} what a toggle switch with that data-key does */
export const TOGGLES = {};
/** @type {{ [change: string]: Action }} what a control with that data-change does when changed */
export const CHANGES = {};
/** @type {{ [input: string]: Action }} what a field with that data-input does on every keystroke */
export const INPUTS = {};

/** @param {string} id */
export function byId(id) {
  return /** @type {HTMLElement} */ (document.getElementById(id));
}

const CATEGORY_LABELS = {
  hosts: '호스트',
  claude: 'Claude Code',
  ssh: 'SSH',
  auth: '인증',
  security: '보안',
  logs: '실행 기록',
  jobs: '백그라운드 작업',
  behavior: '동작',
};
const CATEGORY_GROUPS = [['hosts', 'claude', 'ssh', 'auth', 'security'], ['logs', 'jobs'], ['behavior']];
function statusLine() {
  const on = state.status && state.status.running === true;
  return (
    '<span class="sdot' +
    (on ? ' on' : '') +
    '"></span>' +
    (on ? '실행 중' : '꺼짐') +
    ' · ' +
    state.hosts.length +
    '개 호스트'
  );
}

export function renderSide() {
  keepFocus(() => {
    byId('side').innerHTML =
      '<div class="prog">' +
      PROGRAM_ICON +
      '<div><div class="pname">Pelsor</div>' +
      '<div class="stl" id="stline">' +
      statusLine() +
      '</div></div></div>' +
      CATEGORY_GROUPS.map(
        g =>
          '<div class="sgrp">' +
          g
            .map(
              k =>
                '<div class="side-item' +
                (state.tab === k ? ' on" aria-current="page' : '') +
                '" data-action="tab" data-key="' +
                k +
                '" ' +
                BUTTON_ROLE +
                '>' +
                '<span class="ico k-' +
                k +
                '">' +
                svg(k) +
                '</span>' +
                escapeHtml(CATEGORY_LABELS[k]) +
                '</div>',
            )
            .join('') +
          '</div>',
      ).join('');
  });
}

// The screens are redrawn from the state, which replaces the focused control with a new copy: the
// copy (same action, key, value, index, host or id) takes the focus back, so keyboard use carries
// on where it was. When the control is gone, the content area takes the focus, and Tab goes on
// from its first control.
const FOCUS_KEYS = ['action', 'key', 'value', 'index', 'host', 'change', 'input'];

/** @param {HTMLElement} el */
function focusSelector(el) {
  if (el.id) return '#' + CSS.escape(el.id);
  const parts = FOCUS_KEYS.filter(n => el.dataset[n] !== undefined).map(
    n => '[data-' + n + '="' + CSS.escape(el.dataset[n]) + '"]',
  );
  return parts.length ? parts.join('') : null;
}

/** @param {() => void} draw */
export function keepFocus(draw) {
  const el = /** @type {HTMLElement | null} */ (document.activeElement);
  const sel = el && el !== document.body && el.dataset ? focusSelector(el) : null;
  draw();
  if (!sel || !el || el.isConnected) return;
  const next = /** @type {HTMLElement | null} */ (document.querySelector(sel));
  if (next) next.focus({ preventScroll: true });
  if (document.activeElement !== next) byId('view').focus({ preventScroll: true });
}

// Nothing inside the window has the focus (it was in a form that has just closed).
export function focusLost() {
  const a = document.activeElement;
  return !a || a === document.body || a === byId('view');
}

let savedOn = false;
let savedTimer = 0;
/** @type {string | null} the category whose screen the content area shows */
let drawnTab = null;

// The host form's title: its name, or 새 호스트 while the name is empty.
/** @param {import('./state.js').HostForm} form */
export function formTitle(form) {
  return form.fields.name.trim() ? form.fields.name : '새 호스트';
}

function renderHeader() {
  const hdr = byId('hdr');
  const form = state.tab === 'hosts' && state.form;
  const saved =
    '<div id="saved" role="status"' +
    (savedOn ? ' class="show"' : '') +
    '>' +
    svg('check') +
    '변경 사항이 저장되었습니다</div>';
  hdr.className = form ? 'form' : '';
  hdr.innerHTML = form
    ? '<button class="back" data-action="back" aria-label="호스트 목록으로">' +
      svg('back') +
      '<span>호스트</span></button><h1 class="ttl" id="ftitle">' +
      escapeHtml(formTitle(form)) +
      '</h1>' +
      saved
    : '<h1 class="ttl">' + escapeHtml(CATEGORY_LABELS[state.tab]) + '</h1>' + saved;
}

/**
 * Draws the sidebar, the header and the current screen from the state.
 * @param {boolean} [keepScroll] keep the content's scroll position (else back to the top)
 */
export function render(keepScroll) {
  const view = byId('view');
  const top = view.scrollTop;
  const screen = SCREENS[state.tab];
  keepFocus(() => {
    renderSide();
    renderHeader();
    if (drawnTab) SCREENS[drawnTab].replacing?.();
    view.innerHTML = state.loaded ? screen.view() : '';
    drawnTab = state.loaded ? state.tab : null;
    if (state.loaded) screen.fill?.();
    view.scrollTop = keepScroll ? top : 0;
  });
  if (state.loaded) screen.drawn?.();
  watchBusy();
}

let busyTimer = 0;

function tickBusy() {
  const shown = document.querySelectorAll(/** @type {'span'} */ ('[data-busy]'));
  for (const el of shown) {
    const label = busyLabel(el.dataset.busyText || '', Number(el.dataset.busy));
    if (el.textContent !== label) el.textContent = label;
  }
  if (!shown.length) {
    clearInterval(busyTimer);
    busyTimer = 0;
  }
}

export function watchBusy() {
  if (!busyTimer && document.querySelector('[data-busy]')) busyTimer = setInterval(tickBusy, 250);
}

export function flash() {
  savedOn = true;
  const el = byId('saved');
  if (el) el.classList.add('show');
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => {
    savedOn = false;
    const e = byId('saved');
    if (e) e.classList.remove('show');
  }, 1700);
}

export async function refreshStatus() {
  try {
    state.status = await call('app.status');
    const el = byId('stline');
    if (el) el.innerHTML = statusLine();
  } catch {
    // The next poll tries again.
  }
}

/**
 * The category switch: the open screen is left first, the new one drawn and its data loaded.
 * @param {string} tab
 */
export async function enter(tab) {
  if (!SCREENS[tab]) return;
  await SCREENS[state.tab].leave?.();
  state.tab = tab;
  state.confirm = null;
  state.addingPattern = false;
  state.patternError = '';
  render();
  try {
    await SCREENS[tab].load?.();
  } catch {
    // The screen keeps what it had.
  }
}

export function arm(key) {
  const armed = { key };
  state.confirm = armed;
  setTimeout(() => {
    if (state.confirm !== armed) return;
    state.confirm = null;
    render(true);
  }, 3000);
}

// Runs an action; what it throws, now or later, goes to the console and nowhere else.
/**
 * @param {Action} fn
 * @param {HTMLElement} [el]
 * @param {Event} [event]
 */
export function perform(fn, el, event) {
  try {
    Promise.resolve(fn(/** @type {HTMLElement} */ (el), event)).catch(err => console.error(err));
  } catch (err) {
    console.error(err);
  }
}

/**
 * @param {HTMLElement | null} el
 * @param {Event} event
 */
function activate(el, event) {
  if (!el || /** @type {HTMLButtonElement} */ (el).disabled) return;
  const fn = ACTIONS[el.dataset.action || ''];
  if (fn) perform(fn, el, event);
}

ACTIONS.tab = el => {
  const tab = el.dataset.key || '';
  if (tab !== state.tab) return enter(tab);
  return SCREENS[tab].reselect?.();
};
ACTIONS.toggle = el => TOGGLES[el.dataset.key || '']?.();

/** @param {Event} event */
function targetOf(event) {
  return /** @type {HTMLElement} */ (event.target);
}

document.addEventListener('click', e => activate(targetOf(e).closest('[data-action]'), e));

document.addEventListener('input', e => {
  const fn = INPUTS[targetOf(e).dataset.input || ''];
  if (fn) fn(targetOf(e), e);
});

document.addEventListener('change', e => {
  const fn = CHANGES[targetOf(e).dataset.change || ''];
  if (fn) perform(fn, targetOf(e), e);
});

document.addEventListener('focusout', e => SCREENS[state.tab].focusLeft?.(targetOf(e)));

document.addEventListener('keydown', e => {
  // Keys that finish a Korean syllable belong to the input method, not to the page.
  if (e.isComposing || e.keyCode === 229) return;
  const el = targetOf(e);
  if (SCREENS[state.tab].key?.(e, el)) return;
  // Buttons do this themselves; rows and sidebar items are elements that only look like buttons.
  if ((e.key === 'Enter' || e.key === ' ') && el.dataset && el.dataset.action && el.tagName !== 'BUTTON') {
    e.preventDefault();
    activate(el, e);
  }
});

document.addEventListener('contextmenu', e => {
  if (hasChannel()) e.preventDefault();
});
