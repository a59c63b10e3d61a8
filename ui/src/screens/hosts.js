// @ts-check
// The host screens: the host list and the host form, which saves each change by itself (450 ms
// after the last keystroke), tests the connection, registers the key by password, runs the
// start-up commands and deletes the host in two steps.
import { call } from '../bridge.js';
import {
  ACTIONS,
  INPUTS,
  SCREENS,
  TOGGLES,
  arm,
  byId,
  flash,
  focusLost,
  formTitle,
  perform,
  refreshStatus,
  render,
  renderSide,
  watchBusy,
} from '../frame.js';
import {
  BUTTON_ROLE,
  addRow,
  busyAttr,
  busyLabel,
  button,
  card,
  dot,
  emptyBox,
  errorRow,
  group,
  row,
  segmented,
  selectBox,
  svg,
  toggle,
} from '../markup.js';
import { DEFAULT_SHELL, LINUX, isSsh, shellName, state } from '../state.js';

/** @typedef {import('../state.js').HostForm} HostForm */
import { errText, escapeHtml, textOf } from '../text.js';

// The key of a new host's connection test, which no saved host's name can be.
const NEW_KEY = '\u0000new';

const FIELDS = ['name', 'kind', 'shell', 'host', 'port', 'user', 'startup', 'jump'];
const SAVE_NOTE = '적으면 저장됩니다';

let saveTimer = 0;
/** @type {Promise<unknown>} */
let saveChain = Promise.resolve();
let savesRunning = 0;

export function savePending() {
  return saveTimer !== 0 || savesRunning > 0;
}

// Every hosts.save goes through this chain, so at most one is in flight and they land in order.
/**
 * @template T
 * @param {() => Promise<T>} step
 * @returns {Promise<T>}
 */
export function chained(step) {
  savesRunning++;
  const next = saveChain.then(step).finally(() => {
    savesRunning--;
  });
  saveChain = next.catch(() => {});
  return next;
}

export async function settle() {
  let seen;
  do {
    seen = saveChain;
    await seen;
  } while (seen !== saveChain);
}

// Sends what the form holds and not yet saved, then waits for every save in the chain: a command
// about the host then finds it as the form shows it. Whether the same form is still open.
/** @param {HostForm | null} form */
async function savedFirst(form) {
  if (saveTimer) doSave();
  await settle();
  return state.form === form;
}

function hostTarget(h) {
  if (!isSsh(h)) return '이 PC · ' + shellName(textOf(h.shell).trim() || DEFAULT_SHELL);
  return (textOf(h.user) || '사용자') + '@' + (textOf(h.host) || '호스트') + ':' + (textOf(h.port) || '22');
}

function testDot(t) {
  return t && (t.state === 'ok' || t.state === 'fail') ? t.state : 'idle';
}

function testKey(form) {
  return form.isNew ? NEW_KEY : form.original;
}

function savedHost(form) {
  return form.isNew ? null : state.hosts.find(h => h.name === form.original) || null;
}

function openForm(h) {
  /** @type {{ [field: string]: string }} */
  const fields = {};
  for (const k of FIELDS) fields[k] = h ? textOf(h[k]) : '';
  if (!h) Object.assign(fields, { name: '새 호스트', kind: 'ssh', port: '22' });
  state.form = { isNew: !h, original: h ? h.name : '', touched: new Set(), errors: {}, fields };
  state.confirm = null;
  state.hostMessage = '';
  state.keyInstall = null;
  state.startupRun = null;
}

function closeForm() {
  state.form = null;
  state.hostMessage = '';
  state.confirm = null;
}

// Back to the host list (the back button, Escape, or the sidebar's current item). When the focus
// was inside the form, the host's row takes it, so the keyboard carries on from there.
async function backToList() {
  const form = state.form;
  if (!form) return;
  await leaveDetail();
  render();
  if (!focusLost()) return;
  const row = /** @type {HTMLElement | null} */ (
    (form.original && document.querySelector('[data-action="host"][data-key="' + CSS.escape(form.original) + '"]')) ||
      document.querySelector('[data-action="add-host"]')
  );
  if (row) row.focus();
}

async function leaveDetail() {
  await savedFirst(state.form);
  closeForm();
}

function scheduleSave(ms) {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(doSave, ms);
}

function doSave() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  const form = state.form;
  if (!form) return;
  const host = Object.assign({}, form.fields);
  // The saved name is read when this save's turn comes: an earlier save in the chain may have
  // created or renamed the host in the meantime.
  chained(() => {
    const original = form.original;
    return call('hosts.save', { host, original }).then(
      r => {
        if (state.form !== form) return;
        if (r.saved) savedForm(form, original, r);
        else {
          form.errors = r.errors || {};
          paintErrors();
        }
      },
      e => {
        if (state.form !== form) return;
        form.errors = { name: errText(e) };
        form.touched.add('name');
        paintErrors();
      },
    );
  });
}

function savedForm(form, original, r) {
  form.original = r.name;
  form.isNew = false;
  form.errors = {};
  state.hosts = r.hosts;
  if (original && state.selectedHost === original) state.selectedHost = r.name;
  renderSide();
  paintErrors();
  flash();
  for (const n of document.querySelectorAll('#view .note')) {
    if (n.textContent.includes(SAVE_NOTE)) n.remove();
  }
}

function paintErrors() {
  const form = state.form;
  if (!form) return;
  for (const el of document.querySelectorAll(/** @type {'div'} */ ('#view [data-error]'))) {
    const key = el.dataset.error || '';
    const msg = form.touched.has(key) ? form.errors[key] : '';
    el.textContent = msg || '';
    el.hidden = !msg;
  }
}

function testMessage(t) {
  if (!t) return '';
  if (t.state === 'run')
    return '<span class="stat" ' + busyAttr('연결 중…', t.since) + '>' + busyLabel('연결 중…', t.since) + '</span>';
  return '<span class="stat">' + dot(t.state) + escapeHtml(t.text) + '</span>';
}

function paintTest() {
  const form = state.form;
  const msg = byId('tmsg');
  if (!form || !msg) return;
  const t = state.connectionTests[testKey(form)];
  msg.innerHTML = testMessage(t);
  /** @type {HTMLButtonElement} */ (byId('tbtn')).disabled = !!t && t.state === 'run';
  const detail = byId('tdet');
  detail.textContent = t && t.state !== 'run' ? t.detail || '' : '';
  detail.hidden = !detail.textContent;
  detail.className = 'msg ' + (t && t.state === 'ok' ? 'sub' : 'err');
  watchBusy();
}

function formInput(key, value) {
  const form = state.form;
  if (!form) return;
  form.fields[key] = value;
  form.touched.add(key);
  delete state.connectionTests[testKey(form)];
  paintTest();
  if (key === 'name') byId('ftitle').textContent = formTitle(form);
  scheduleSave(450);
}

function viewHostList() {
  const notes = state.notes.map(n => '<div class="msg err">' + escapeHtml(n) + '</div>').join('');
  if (state.error) {
    return (
      group(
        '등록된 호스트',
        card(emptyBox('hosts.toml 을 읽지 못했습니다')) +
          '<div class="msg err center">' +
          escapeHtml(state.error) +
          '</div>',
      ) + notes
    );
  }
  const rows = state.hosts
    .map(h =>
      row(
        escapeHtml(h.name),
        escapeHtml(hostTarget(h)),
        dot(testDot(state.connectionTests[h.name])) + svg('chev', 'chev'),
        'click',
        'data-action="host" data-key="' + escapeHtml(h.name) + '" ' + BUTTON_ROLE,
      ),
    )
    .join('');
  return group('등록된 호스트', card(rows + addRow('호스트 추가…', 'add-host'))) + notes;
}

function input(key, value, label, cls, extra) {
  return (
    '<input class="in' +
    (cls ? ' ' + cls : '') +
    '" data-input="form" data-key="' +
    key +
    '" value="' +
    escapeHtml(value) +
    '" aria-label="' +
    escapeHtml(label) +
    '" autocomplete="off" spellcheck="false"' +
    (extra ? ' ' + extra : '') +
    '>'
  );
}

function jumpSelect(form) {
  const self = [form.original, form.fields.name.trim()];
  const options = state.hosts.filter(
    h => isSsh(h) && !textOf(h.jump).trim() && !self.includes(h.name) && !self.includes(textOf(h.name).trim()),
  );
  return selectBox(
    'w170',
    'data-input="form" data-key="jump"',
    '경유 호스트',
    [['', '없음(바로 접속)']].concat(options.map(h => [h.name, h.name])),
    form.fields.jump,
  );
}

function localShells(current) {
  const list = LINUX ? ['bash', 'zsh', 'sh'] : ['powershell', 'cmd'];
  if (current && !list.includes(current)) list.push(current);
  return list.map(s => [s, shellName(s)]);
}

function viewForm() {
  const form = state.form;
  const fields = form.fields;
  const ssh = fields.kind.trim() === 'ssh';
  let html = group(
    '',
    card(
      row('이름', '', input('name', fields.name, '이름')) +
        errorRow('name') +
        row(
          '연결 종류',
          '',
          segmented(
            'kind',
            [
              ['local', '이 PC'],
              ['ssh', 'SSH'],
            ],
            fields.kind.trim(),
            '연결 종류',
          ),
        ),
    ),
  );
  if (ssh) {
    html += group(
      'SSH',
      card(
        row('호스트', '', input('host', fields.host, '호스트', '', 'placeholder="server.example.com"')) +
          errorRow('host') +
          row('포트', '', input('port', fields.port, '포트', 'w80')) +
          errorRow('port') +
          row('사용자', '', input('user', fields.user, '사용자', '', 'placeholder="사용자 이름"')) +
          errorRow('user') +
          row(
            '원격 운영체제',
            '',
            segmented(
              'shell',
              [
                ['', 'Linux·macOS'],
                ['powershell', 'Windows'],
              ],
              fields.shell.trim() === 'powershell' ? 'powershell' : '',
              '원격 운영체제',
            ),
          ) +
          errorRow('shell') +
          row('경유 호스트', '바로 닿지 않을 때 먼저 거쳐 갈 서버', jumpSelect(form)) +
          errorRow('jump'),
      ),
      form.isNew ? '호스트 주소와 사용자 이름을 ' + SAVE_NOTE : '',
    );
  } else {
    const current = fields.shell.trim() || DEFAULT_SHELL;
    html += group(
      '셸',
      card(row('사용할 셸', '', segmented('shell', localShells(current), current, '사용할 셸')) + errorRow('shell')),
      form.isNew ? '이름을 ' + SAVE_NOTE : '',
    );
  }
  const t = state.connectionTests[testKey(form)];
  html += group(
    '',
    card(
      row(
        '연결 시험',
        '',
        '<span id="tmsg">' +
          testMessage(t) +
          '</span>' +
          button('sec', '시험', 'test', 'id="tbtn"' + (t && t.state === 'run' ? ' disabled' : '')),
      ),
    ) + '<div class="msg" id="tdet" hidden></div>',
  );
  if (ssh) html += viewFormSsh(form);
  const armed = state.confirm && state.confirm.key === 'delete-host';
  html += group(
    '',
    card(
      '<div class="row delrow' +
        (armed ? ' armed' : '') +
        '" data-action="delete-host" ' +
        BUTTON_ROLE +
        '>' +
        (armed ? '한 번 더 누르면 삭제됩니다' : '호스트 삭제…') +
        '</div>',
    ) + (state.hostMessage ? '<div class="msg err">' + escapeHtml(state.hostMessage) + '</div>' : ''),
  );
  return html;
}

function viewFormSsh(form) {
  const fields = form.fields;
  const key = state.keyInstall;
  const keyRun = key && key.state === 'run';
  const keyDone = key && key.state !== 'run' && key.msg;
  const keyNote = keyDone ? escapeHtml(key.msg) : '비밀번호는 저장하지 않고 이번 등록에만 씁니다';
  let html = group(
    '처음 접속',
    card(
      row(
        '비밀번호로 키 등록',
        '서버 비밀번호를 한 번만 입력합니다',
        '<input class="in w150" type="password" id="pw" placeholder="서버 비밀번호" aria-label="서버 비밀번호" autocomplete="off">' +
          button(
            'sec',
            keyRun ? busyLabel('등록 중…', key.since) : '등록',
            'install-key',
            keyRun ? 'disabled ' + busyAttr('등록 중…', key.since) : '',
          ),
      ),
    ),
    keyNote,
    keyDone ? (key.state === 'ok' ? 'ok' : 'err') : '',
  );
  const saved = savedHost(form);
  if (fields.shell.trim() === 'powershell') {
    html += group(
      '',
      card(
        row(
          '화면 세션에서 실행',
          '로그온한 사용자 화면에서 명령을 실행합니다',
          toggle('desktop', !!(saved && saved.desktop), '화면 세션에서 실행'),
        ),
      ),
      '한글처럼 창이 있는 프로그램을 자동화할 때 켭니다. 그 PC 에 사용자가 로그온해 있어야 합니다',
    );
  } else {
    html += group(
      '',
      card(
        row(
          'root 권한으로 실행',
          '접속한 계정에서 sudo 로 root 가 됩니다',
          toggle('asRoot', !!(saved && saved.run_as_root), 'root 권한으로 실행'),
        ),
      ),
      '접속 계정에 비밀번호 없는 sudo 가 설정되어 있어야 합니다. root 로 실행하면 Claude Code 는 전체 허용을 쓸 수 없습니다',
    );
  }
  const run = state.startupRun;
  const running = run && run.state === 'run';
  html +=
    group(
      '접속 후 명령',
      card(
        '<div class="tawrap"><textarea class="ta" data-input="form" data-key="startup" rows="4" aria-label="접속 후 명령" ' +
          'spellcheck="false" placeholder="한 줄에 명령 하나씩 적습니다&#10;예 cd ~/site&#10;source ~/.profile">' +
          escapeHtml(fields.startup) +
          '</textarea><div class="tabar">' +
          button(
            'sec',
            running ? busyLabel('실행 중…', run.since) : '실행',
            'run-startup',
            running ? 'disabled ' + busyAttr('실행 중…', run.since) : '',
          ) +
          '</div></div>',
      ),
      '접속할 때마다 채팅 명령보다 먼저 위에서부터 차례로 실행합니다. 중간에 실패하면 본 명령은 실행하지 않습니다',
    ) +
    (run && !running && run.detail
      ? '<div class="msg ' + (run.state === 'ok' ? 'sub' : 'err') + '">' + escapeHtml(run.detail) + '</div>'
      : '');
  return html;
}

async function hostFlag(member) {
  const form = state.form;
  if (!form) return;
  const h = (await savedFirst(form)) && savedHost(form);
  if (!h) return;
  try {
    const r = await chained(() => call('hosts.save', { original: h.name, host: { [member]: !h[member] } }));
    if (!r.saved) return;
    state.hosts = r.hosts;
    render(true);
    flash();
  } catch {
    // The toggle keeps showing the saved value.
  }
}

async function runTest() {
  const form = state.form;
  if (!form) return;
  const running = { state: 'run', text: '', detail: '', since: Date.now() };
  let key = testKey(form);
  state.connectionTests[key] = running;
  paintTest();
  await savedFirst(form);
  if (testKey(form) !== key) {
    delete state.connectionTests[key];
    key = testKey(form);
    state.connectionTests[key] = running;
  }
  let r;
  try {
    r = await call('host.test', form.isNew ? { host: Object.assign({}, form.fields) } : { name: form.original });
  } catch (e) {
    r = { ok: false, text: '실패', detail: errText(e) };
  }
  state.connectionTests[key] = { state: r.ok ? 'ok' : 'fail', text: textOf(r.text), detail: textOf(r.detail) };
  if (state.form === form) paintTest();
}

async function installKey() {
  const form = state.form;
  if (!form) return;
  const field = /** @type {HTMLInputElement | null} */ (document.getElementById('pw'));
  const password = field ? field.value : '';
  if (!password) {
    state.keyInstall = { state: 'fail', msg: '비밀번호를 입력해 주세요' };
    return render(true);
  }
  if (!(await savedFirst(form))) return;
  if (form.isNew || !form.fields.host.trim() || !form.fields.user.trim()) {
    state.keyInstall = { state: 'fail', msg: '호스트 주소와 사용자 이름을 먼저 적어 주세요' };
    return render(true);
  }
  state.keyInstall = { state: 'run', msg: '', since: Date.now() };
  render(true);
  let result;
  try {
    const r = await call('host.install_key', { name: form.original, password });
    if (r && r.ok) {
      if (Array.isArray(r.hosts)) state.hosts = r.hosts;
      result = { state: 'ok', msg: '키를 등록했습니다. 이제 비밀번호 없이 연결됩니다' };
    } else {
      result = { state: 'fail', msg: (r && (r.error || r.detail)) || '등록하지 못했습니다' };
    }
  } catch (e) {
    result = { state: 'fail', msg: errText(e) || '등록하지 못했습니다' };
  }
  if (state.form !== form) return;
  state.keyInstall = result;
  render(true);
  if (result.state === 'ok') await runTest();
}

async function runStartup() {
  const form = state.form;
  if (!form) return;
  if (!(await savedFirst(form))) return;
  if (form.isNew) {
    state.startupRun = { state: 'fail', detail: '호스트 주소와 사용자 이름을 먼저 적어 주세요' };
    return render(true);
  }
  state.startupRun = { state: 'run', detail: '', since: Date.now() };
  render(true);
  let result;
  try {
    const r = await call('host.run_startup', { name: form.original });
    result = { state: r.ok ? 'ok' : 'fail', detail: textOf(r.detail) };
  } catch (e) {
    result = { state: 'fail', detail: errText(e) };
  }
  if (state.form !== form) return;
  state.startupRun = result;
  render(true);
}

async function deleteHost() {
  const form = state.form;
  if (!form) return;
  if (!(state.confirm && state.confirm.key === 'delete-host')) {
    arm('delete-host');
    return render(true);
  }
  state.confirm = null;
  // An unsaved form has nothing to keep; a saved one finishes its pending edits first.
  if (form.isNew) {
    clearTimeout(saveTimer);
    saveTimer = 0;
  } else if (saveTimer) {
    doSave();
  }
  await settle();
  if (state.form !== form) return;
  if (form.isNew) {
    closeForm();
    return render();
  }
  try {
    const r = await call('hosts.delete', { name: form.original });
    if (r.saved) {
      state.hosts = r.hosts;
      if (state.form === form) closeForm();
      render();
      flash();
      return;
    }
    state.hostMessage = r.message || '삭제하지 못했습니다';
  } catch (e) {
    state.hostMessage = errText(e) || '삭제하지 못했습니다';
  }
  if (state.form === form) render(true);
}

// The host list from hosts.list, with the file's error and the start-up notes; whether the hosts
// or the error changed.
/** @param {boolean} reload */
export async function loadHosts(reload) {
  const r = await call('hosts.list', { reload });
  const before = JSON.stringify([state.hosts, state.error]);
  state.hosts = Array.isArray(r.hosts) ? r.hosts : [];
  state.error = r.error || null;
  state.notes = Array.isArray(r.notes) ? r.notes : [];
  if (r.security) state.security = r.security;
  return JSON.stringify([state.hosts, state.error]) !== before;
}

SCREENS.hosts = {
  view: () => (state.form ? viewForm() : viewHostList()),
  drawn: () => {
    if (!state.form) return;
    paintErrors();
    paintTest();
  },
  leave: async () => {
    if (state.form) await leaveDetail();
  },
  reselect: async () => {
    if (state.form) await backToList();
  },
  key: e => {
    if (e.key !== 'Escape' || !state.form) return false;
    e.preventDefault();
    perform(backToList);
    return true;
  },
  focusLeft: el => {
    if (el.dataset.input !== 'form' || !state.form) return;
    state.form.touched.add(el.dataset.key || '');
    paintErrors();
  },
};

Object.assign(ACTIONS, {
  host: el => {
    const h = state.hosts.find(x => x.name === el.dataset.key);
    if (!h) return;
    openForm(h);
    render();
  },
  'add-host': () => {
    openForm(null);
    render();
  },
  back: backToList,
  segment: el => {
    const form = state.form;
    if (!form) return;
    const key = el.dataset.key || '';
    const value = el.dataset.value || '';
    form.fields[key] = value;
    form.touched.add(key);
    if (key === 'kind' && value === 'ssh' && !form.fields.port.trim()) form.fields.port = '22';
    delete state.connectionTests[testKey(form)];
    render(true);
    doSave();
  },
  test: runTest,
  'install-key': installKey,
  'run-startup': runStartup,
  'delete-host': deleteHost,
});

TOGGLES.desktop = () => hostFlag('desktop');
TOGGLES.asRoot = () => hostFlag('run_as_root');

INPUTS.form = el => formInput(el.dataset.key || '', /** @type {HTMLInputElement} */ (el).value);

// Back in the window, the list follows what changed in hosts.toml meanwhile (unless a new host's
// form is open, whose test and texts would be lost).
window.addEventListener('focus', async () => {
  if (state.form && state.form.isNew) return;
  try {
    const changed = await loadHosts(true);
    if (changed && !savePending() && !state.form) render(true);
  } catch {
    // Keep the list we have.
  }
  refreshStatus();
});
