// @ts-check
// Text helpers every screen uses: HTML escaping, lenient reading of reply members, dates and
// durations as the page shows them.

export function escapeHtml(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export function textOf(v) {
  return typeof v === 'string' ? v : '';
}

export function errText(e) {
  return (e && e.message) || String(e || '');
}

export function firstChars(s, n) {
  return Array.from(textOf(s)).slice(0, n).join('');
}

export function pad2(n) {
  return String(n).padStart(2, '0');
}

export function isoDay(d) {
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

export function today() {
  return isoDay(new Date());
}

export function parseDay(s) {
  const [y, m, d] = s.split('-').map(Number);
  return new Date(y, m - 1, d);
}

export function shiftDay(s, n) {
  const d = parseDay(s);
  d.setDate(d.getDate() + n);
  return isoDay(d);
}

export function dateText(s) {
  const d = parseDay(s);
  return (
    d.getFullYear() + '년 ' + (d.getMonth() + 1) + '월 ' + d.getDate() + '일 ' + '일월화수목금토'[d.getDay()] + '요일'
  );
}

export function durationText(ms) {
  if (typeof ms !== 'number') return '-';
  if (ms < 1000) return ms + ' ms';
  return (ms / 1000).toFixed(1) + '초';
}
