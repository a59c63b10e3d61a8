// @ts-check
// The markup every screen is drawn with: each helper returns an HTML fragment. Texts from the
// program are escaped where they enter (escapeHtml); labels passed in as `label` are markup.
import { escapeHtml } from './text.js';

export const ICON = {
  hosts: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M12 16v4M8 20h8"/>',
  claude: '<path d="M5 6l6 6-6 6M13 19h7"/>',
  ssh: '<rect x="4" y="3.5" width="16" height="7" rx="1.5"/><rect x="4" y="13.5" width="16" height="7" rx="1.5"/><path d="M8 7h.01M8 17h.01"/>',
  auth: '<circle cx="8" cy="12" r="4"/><path d="M12 12h9M18 12v3M21 12v2.5"/>',
  security: '<path d="M12 3l7 3v5.5c0 4.3-2.9 7.7-7 9.5-4.1-1.8-7-5.2-7-9.5V6z"/>',
  logs: '<path d="M9.5 6H20M9.5 12H20M9.5 18H20M4.5 6h.01M4.5 12h.01M4.5 18h.01"/>',
  jobs: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  behavior:
    '<path d="M4 8h16M4 16h16"/><circle cx="9" cy="8" r="2.4" fill="currentColor"/><circle cx="15" cy="16" r="2.4" fill="currentColor"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  chev: '<path d="M9 5l7 7-7 7"/>',
  back: '<path d="M15 5l-7 7 7 7"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="M20.5 20.5L16 16"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  reset: '<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3M4.5 4v5h5"/>',
  minus: '<path d="M6.5 12h11"/>',
};
export const PROGRAM_ICON =
  '<svg class="pico" viewBox="0 0 32 32" aria-hidden="true">' +
  '<rect width="32" height="32" rx="8" fill="#3B6FD4"/>' +
  '<path d="M21.5 10.5A7.8 7.8 0 1 0 21.5 21.5" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round"/>' +
  '<circle cx="22.5" cy="16" r="2.2" fill="#fff"/></svg>';

export function svg(name, cls) {
  return (
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"' +
    (cls ? ' class="' + cls + '"' : '') +
    '>' +
    ICON[name] +
    '</svg>'
  );
}

export function row(label, desc, right, cls, attr) {
  return (
    '<div class="row' +
    (cls ? ' ' + cls : '') +
    '"' +
    (attr ? ' ' + attr : '') +
    '>' +
    '<div class="rl"><div class="lbl">' +
    label +
    '</div>' +
    (desc ? '<div class="desc">' + desc + '</div>' : '') +
    '</div>' +
    (right ? '<div class="rr">' + right + '</div>' : '') +
    '</div>'
  );
}

// Rows, list entries and sidebar items that act like buttons: reachable with Tab and pressed with
// Enter or Space (the frame's keydown handler), and announced as buttons.
export const BUTTON_ROLE = 'role="button" tabindex="0"';

export function toggle(key, on, label) {
  return (
    '<button class="toggle' +
    (on ? ' on' : '') +
    '" data-action="toggle" data-key="' +
    key +
    '" role="switch" ' +
    'aria-checked="' +
    (on ? 'true' : 'false') +
    '" aria-label="' +
    escapeHtml(label) +
    '"><span class="knob"></span></button>'
  );
}

export function segmented(key, values, current, label) {
  return (
    '<div class="seg" role="group" aria-label="' +
    escapeHtml(label) +
    '">' +
    values
      .map(
        ([v, label]) =>
          '<button class="' +
          (v === current ? 'on' : '') +
          '" data-action="segment" data-key="' +
          key +
          '" data-value="' +
          escapeHtml(v) +
          '" aria-pressed="' +
          (v === current) +
          '">' +
          escapeHtml(label) +
          '</button>',
      )
      .join('') +
    '</div>'
  );
}

export function group(title, inner, note, noteCls) {
  return (
    '<div class="grp">' +
    (title ? '<div class="gt">' + escapeHtml(title) + '</div>' : '') +
    inner +
    (note ? '<div class="note' + (noteCls ? ' ' + noteCls : '') + '">' + note + '</div>' : '') +
    '</div>'
  );
}

export function card(rows, attr) {
  return '<div class="card"' + (attr ? ' ' + attr : '') + '>' + rows + '</div>';
}

export function button(cls, label, action, extra) {
  return (
    '<button class="button ' +
    cls +
    '" data-action="' +
    action +
    '"' +
    (extra ? ' ' + extra : '') +
    '>' +
    escapeHtml(label) +
    '</button>'
  );
}

export function errorRow(key) {
  return '<div class="ferr" data-error="' + key + '" hidden></div>';
}

export function addRow(label, action, icon, plain) {
  return (
    '<div class="row add' +
    (plain ? ' plain' : '') +
    '" data-action="' +
    action +
    '" ' +
    BUTTON_ROLE +
    '>' +
    svg(icon || 'plus') +
    escapeHtml(label) +
    '</div>'
  );
}

export function emptyBox(text) {
  return '<div class="empty">' + escapeHtml(text) + '</div>';
}

export function dot(kind) {
  return '<span class="dot ' + kind + '"></span>';
}

// A select styled like the text inputs, with its own arrow. `options` is a list of [value, text].
export function selectBox(cls, attrs, label, options, current) {
  return (
    '<span class="sel ' +
    cls +
    '"><select class="in" ' +
    attrs +
    ' aria-label="' +
    escapeHtml(label) +
    '">' +
    options
      .map(
        ([v, t]) =>
          '<option value="' +
          escapeHtml(v) +
          '"' +
          (v === current ? ' selected' : '') +
          '>' +
          escapeHtml(t) +
          '</option>',
      )
      .join('') +
    '</select>' +
    svg('chev') +
    '</span>'
  );
}

export function logBox(lines, emptyText, id) {
  const text = lines.length ? lines.join('\n') : emptyText;
  return '<div class="log"' + (id ? ' id="' + id + '"' : '') + '>' + escapeHtml(text) + '</div>';
}

// A control whose command is running (a connection test, key registration, host-key trust, the
// start-up commands) shows how long it has been waiting, so a server that never answers does not
// look like a frozen window: "연결 중… 7초", updated every second.
export function busyLabel(text, since) {
  const seconds = Math.floor((Date.now() - since) / 1000);
  return seconds > 0 ? text + ' ' + seconds + '초' : text;
}

export function busyAttr(text, since) {
  return 'data-busy="' + since + '" data-busy-text="' + escapeHtml(text) + '"';
}
