// @ts-check
// The settings screens: Claude Code, SSH and 인증 (per host), 보안 (the deny list) and 동작 (the
// program's behaviour, the reverse tunnel and, on Windows, the desktop services).
import { call, pick } from '../bridge.js';
import { ACTIONS, CHANGES, SCREENS, TOGGLES, byId, flash, perform, render, renderSide } from '../frame.js';
import {
  addRow,
  busyAttr,
  busyLabel,
  button,
  card,
  dot,
  emptyBox,
  group,
  logBox,
  row,
  selectBox,
  svg,
  toggle,
} from '../markup.js';
import { LINUX, isSsh, state } from '../state.js';

/** @typedef {import('../state.js').Reply} Reply */
import { errText, escapeHtml, textOf } from '../text.js';
import { chained } from './hosts.js';

// Where the licences of the libraries the program carries are: the Debian package's copyright
// file, or the notices the Windows installer puts beside the programs.
const LICENSE_NOTE = LINUX
  ? '함께 쓰는 라이브러리의 라이선스는 /usr/share/doc/pelsor-manager/copyright 에 있습니다'
  : '함께 쓰는 라이브러리의 라이선스는 설치 폴더의 THIRD-PARTY-NOTICES.txt 에 있습니다';

// The behaviour screen's texts for the desktop the page runs on.
const PLATFORM_TEXT = LINUX
  ? {
      stealthDesc: '작업 표시줄에서 숨기고 알림 영역 아이콘만 남깁니다',
      autostart: '로그인 시 실행',
      autostartDesc: '알림 영역에서 조용히 시작합니다',
      note: '창을 닫아도 알림 영역에 남습니다. 종료는 알림 영역 아이콘 메뉴에서 합니다',
    }
  : {
      stealthDesc: '작업 표시줄에서 숨기고 알림 영역 아이콘만 남깁니다',
      autostart: 'Windows 시작 시 실행',
      autostartDesc: '알림 영역에서 조용히 시작합니다',
      note: '창을 닫아도 알림 영역에 남습니다. 종료는 알림 영역 아이콘의 오른쪽 단추 메뉴에서 합니다',
    };

const PERMS = [
  ['skip', '전체 허용', '모든 도구를 확인 없이 실행합니다'],
  ['accept_edits', '파일 편집만 자동 허용', '파일 편집은 자동, 명령 실행은 확인합니다'],
  ['default', '모두 확인', '모든 도구 실행 전에 확인합니다'],
];
function chosenHost(candidates) {
  return candidates.find(h => h.name === state.selectedHost) || candidates[0];
}

function hostSelect(candidates, shown) {
  if (candidates.length < 2) return '';
  return group(
    '',
    card(
      row(
        '호스트',
        '',
        selectBox(
          'w170',
          'data-change="host"',
          '호스트',
          candidates.map(h => [h.name, h.name]),
          shown.name,
        ),
      ),
    ),
  );
}

function viewClaude() {
  if (!state.hosts.length) return card(emptyBox('등록된 호스트가 없습니다'));
  const h = chosenHost(state.hosts);
  const name = 'data-host="' + escapeHtml(h.name) + '"';
  const claude = textOf(h.claude);
  const workdir = textOf(h.workdir);
  let exe;
  let folder;
  if (isSsh(h)) {
    exe =
      '<input class="in mono w280" data-change="claude" data-key="claude" ' +
      name +
      ' aria-label="실행 파일" placeholder="claude" value="' +
      escapeHtml(claude) +
      '" spellcheck="false" autocomplete="off">';
    folder =
      '<input class="in w280" data-change="claude" data-key="workdir" ' +
      name +
      ' aria-label="작업 폴더" placeholder="원격 사용자 홈" value="' +
      escapeHtml(workdir) +
      '" spellcheck="false" autocomplete="off">';
  } else {
    const shown = claude || 'claude';
    exe =
      '<span class="path mono" title="' +
      escapeHtml(shown) +
      '">' +
      escapeHtml(shown) +
      '</span>' +
      (claude.trim() && claude.trim() !== 'claude' ? button('ghost', '기본값', 'default-claude', name) : '') +
      button('sec', '변경…', 'pick-claude', name);
    folder =
      (workdir
        ? '<span class="path mono" title="' +
          escapeHtml(workdir) +
          '">' +
          escapeHtml(workdir) +
          '</span>' +
          button('ghost', '기본값', 'default-workdir', name)
        : '<span class="path">사용자 홈 (기본)</span>') + button('sec', '변경…', 'pick-workdir', name);
  }
  const current = textOf(h.claude_permissions).trim() || 'skip';
  return (
    hostSelect(state.hosts, h) +
    group('', card(row('실행 파일', '', exe) + row('작업 폴더', '', folder))) +
    group(
      '권한',
      card(
        PERMS.map(([v, label, desc]) =>
          row(
            escapeHtml(label),
            escapeHtml(desc),
            v === current ? svg('check', 'chk') : '',
            'click',
            'data-action="permission" data-value="' +
              v +
              '" ' +
              name +
              ' role="radio" tabindex="0" aria-checked="' +
              (v === current) +
              '"',
          ),
        ).join(''),
        'role="radiogroup" aria-label="권한"',
      ),
    )
  );
}

async function claudeSet(args, redraw) {
  try {
    const r = await chained(() => call('claude.set', args));
    if (!r.saved) return;
    state.hosts = r.hosts;
    if (redraw && state.tab === 'claude') render(true);
    else renderSide();
    flash();
  } catch {
    // The screen stays as it was.
  }
}

// The SSH and 인증 screens: one SSH host at a time, chosen in the host select above the screen.
/** @param {(host: Reply) => string} draw */
function sshHostScreen(draw) {
  const candidates = state.hosts.filter(isSsh);
  if (!candidates.length) return card(emptyBox('SSH 호스트가 없습니다'));
  const h = chosenHost(candidates);
  return hostSelect(candidates, h) + draw(h);
}

/** @param {Reply} h */
function drawSsh(h) {
  const reg = state.hostKeyTrust[h.name];
  const running = reg && reg.state === 'run';
  const label = running ? busyLabel('등록 중…', reg.since) : reg && reg.state === 'ok' ? '등록됨' : '등록';
  return group(
    '',
    card(
      row(
        '처음 접속하는 서버의 호스트 키 자동 등록',
        '',
        toggle('autoKey', h.accept_new_host_key === true, '처음 접속하는 서버의 호스트 키 자동 등록'),
      ) +
        row(
          '호스트 키 지금 등록',
          '선택한 호스트의 키를 known_hosts 에 추가합니다',
          button(
            'pri',
            label,
            'trust-key',
            'data-host="' + escapeHtml(h.name) + '"' + (running ? ' disabled ' + busyAttr('등록 중…', reg.since) : ''),
          ),
        ),
    ) +
      (reg && !running && reg.text
        ? '<div class="msg ' + (reg.state === 'ok' ? 'sub' : 'err') + '">' + escapeHtml(reg.text) + '</div>'
        : ''),
  );
}

/** @param {Reply} h */
function drawAuth(h) {
  const key = textOf(h.identity_file);
  const name = 'data-host="' + escapeHtml(h.name) + '"';
  return group(
    '',
    card(
      row(
        '개인 키 파일',
        key
          ? '<span class="mono" title="' + escapeHtml(key) + '">' + escapeHtml(key) + '</span>'
          : '기본 SSH 키를 사용합니다',
        (key ? button('ghost', '기본값', 'default-key', name) : '') + button('sec', '선택…', 'pick-key', name),
      ),
    ),
    '비밀번호 인증은 지원하지 않습니다',
  );
}

async function saveHostMember(name, member, value) {
  try {
    const r = await chained(() => call('hosts.save', { original: name, host: { [member]: value } }));
    if (!r.saved) return;
    state.hosts = r.hosts;
    render(true);
    flash();
  } catch {
    // The screen stays as it was.
  }
}

async function trustKey(name) {
  state.hostKeyTrust[name] = { state: 'run', text: '', since: Date.now() };
  render(true);
  let r;
  try {
    r = await call('host.trust_key', { name });
  } catch (e) {
    r = { ok: false, detail: errText(e) };
  }
  state.hostKeyTrust[name] = { state: r.ok ? 'ok' : 'fail', text: textOf(r.detail) };
  if (state.tab === 'ssh') render(true);
}

function viewSecurity() {
  const list = Array.isArray(state.security.list) ? state.security.list : [];
  let rows = list.length
    ? list
        .map(
          (p, i) =>
            '<div class="row"><span class="rx mono" title="' +
            escapeHtml(p) +
            '">' +
            escapeHtml(p) +
            '</span>' +
            '<button class="minus" data-action="delete-pattern" data-index="' +
            i +
            '" aria-label="삭제">' +
            svg('minus') +
            '</button></div>',
        )
        .join('')
    : emptyBox('차단 명령이 없습니다');
  if (state.addingPattern) {
    rows +=
      '<div class="row"><input class="in mono grow" id="rxin" placeholder="정규식을 입력하고 Enter" aria-label="정규식" ' +
      'autocomplete="off" spellcheck="false"></div>' +
      '<div class="ferr" id="rxerr"' +
      (state.patternError ? '' : ' hidden') +
      '>' +
      escapeHtml(state.patternError) +
      '</div>';
  }
  return (
    group(
      '차단 명령 (정규식)',
      card(rows),
      state.security.custom ? '' : '기본 목록을 쓰는 중입니다. 항목을 고치면 사용자 목록으로 바뀝니다',
    ) + group('', card(addRow('추가…', 'add-pattern') + addRow('기본값으로 되돌리기', 'reset-patterns', 'reset', true)))
  );
}

function closeAdd() {
  state.addingPattern = false;
  state.patternError = '';
  render(true);
}

async function sendDeny(list) {
  let r;
  try {
    r = await call('security.set', { list });
  } catch (e) {
    r = { saved: false, message: errText(e) };
  }
  if (r.saved) {
    state.security = r.security;
    state.patternError = '';
    state.addingPattern = false;
    if (state.tab === 'security') render(true);
    flash();
    return;
  }
  state.patternError = r.message || '저장하지 못했습니다';
  if (state.tab !== 'security') return;
  const line = byId('rxerr');
  if (state.addingPattern && line) {
    line.textContent = state.patternError;
    line.hidden = false;
  } else {
    state.addingPattern = true;
    render(true);
  }
}

async function resetDeny() {
  state.addingPattern = false;
  state.patternError = '';
  try {
    const r = await call('security.reset');
    state.security = r.security;
    if (state.tab === 'security') render(true);
    flash();
  } catch {
    if (state.tab === 'security') render(true);
  }
}

/** @param {string} text */
function tunnelDot(text) {
  if (text.startsWith('연결됨')) return 'ok';
  if (text.includes('대기') || text.includes('확인')) return 'fail';
  return 'run';
}

function newestFirst(lines) {
  return Array.isArray(lines) ? lines.slice().reverse() : [];
}

function viewBehavior() {
  const b = state.behavior;
  const T = PLATFORM_TEXT;
  let html = group(
    '',
    card(
      row('잠수함 모드', escapeHtml(T.stealthDesc), toggle('stealth', b.stealth === true, '잠수함 모드')) +
        row(
          escapeHtml(T.autostart),
          escapeHtml(T.autostartDesc),
          toggle('autostart', b.autostart === true, T.autostart),
        ),
    ),
    escapeHtml(T.note),
  );
  html += viewTunnel(b);
  const auto = state.automation;
  if (auto && auto.windows === true) html += viewDesktop(auto);
  html += group(
    '',
    card(
      row(
        '버전 ' + escapeHtml(state.info.version),
        state.info.dataDir
          ? '<span class="mono" title="' +
              escapeHtml(state.info.dataDir) +
              '">' +
              escapeHtml(state.info.dataDir) +
              '</span>'
          : '',
        '',
        'ver',
      ),
    ),
    escapeHtml(LICENSE_NOTE),
  );
  return html;
}

function viewTunnel(b) {
  const on = b.tunnel === true;
  const via = state.hosts.filter(h => isSsh(h) && !textOf(h.jump).trim());
  const select = selectBox(
    'w170',
    'data-change="tunnelVia"',
    '터널 서버',
    [['', '고르세요']].concat(via.map(h => [h.name, h.name])),
    b.tunnelVia,
  );
  const port = b.tunnelPort === undefined || b.tunnelPort === null ? 22022 : b.tunnelPort;
  let shown;
  if (on) {
    const s = state.tunnel ? textOf(state.tunnel.state) : '확인 중';
    shown = '<span class="stat">' + dot(tunnelDot(s)) + escapeHtml(s) + '</span>';
  } else {
    shown = '<span class="stat sub">꺼짐</span>';
  }
  const lines = on && state.automation ? newestFirst(state.automation.tunnelLog) : [];
  let note = escapeHtml('회사처럼 밖에서 들어올 수 없는 PC 에서 켭니다. 끊기면 15초 뒤 다시 잇습니다');
  let noteCls = '';
  if (state.tunnelError) {
    note = escapeHtml(state.tunnelError);
    noteCls = 'err';
  } else if (on && state.tunnel && (textOf(state.tunnel.cause) || textOf(state.tunnel.error))) {
    // Why it is down in words the user can act on; ssh's own line where there is no cause.
    note = escapeHtml(textOf(state.tunnel.cause) || state.tunnel.error);
    noteCls = 'err';
  }
  return group(
    '역방향 터널',
    card(
      row('터널 켜기', '이 PC 의 SSH 를 서버에 열어 둡니다', toggle('tunnel', on, '터널 켜기')) +
        row('터널 서버', '', select) +
        row(
          '서버 쪽 포트',
          '다른 PC 는 서버의 127.0.0.1:이 포트로 접속합니다',
          '<input class="in w80" data-change="tunnelPort" value="' +
            escapeHtml(port) +
            '" aria-label="서버 쪽 포트" autocomplete="off" spellcheck="false">',
        ) +
        row(
          '끊김 알림',
          '1분 넘게 끊기면, 그리고 다시 이어지면 알려 줍니다',
          toggle('tunnelNotify', b.tunnelNotify === true, '끊김 알림'),
        ) +
        row('상태', '', shown) +
        (lines.length ? logBox(lines, '') : ''),
    ),
    note,
    noteCls,
  );
}

function viewDesktop(a) {
  const iso = a.iso || {};
  const procs = Array.isArray(iso.procs) ? iso.procs : [];
  const guard =
    iso.guard === true
      ? '<span class="stat">' + dot('ok') + '실행 중</span>'
      : '<span class="stat">' + dot('idle') + '꺼짐</span>';
  const desk =
    a.deskReady === true
      ? '<span class="stat">' +
        dot('ok') +
        '대기 중' +
        (a.deskRuns ? ' · ' + escapeHtml(a.deskRuns) + '건 처리' : '') +
        '</span>'
      : '<span class="stat">' + dot('fail') + '꺼짐</span>';
  return (
    group(
      '시험 격리',
      card(
        row('감시기', '시험 프로그램의 새 창과 화면 가져가기를 막습니다(가상 데스크톱 방식)', guard) +
          row(
            '격리 실행 중',
            '숨은 화면의 프로그램은 화면에 보이지 않습니다',
            '<span class="stat">' +
              procs.length +
              '개 </span>' +
              (procs.length ? button('sec', '모두 닫기', 'close-isolated') : ''),
          ) +
          logBox(
            procs.map(p => textOf(p.exe) + ' (pid ' + p.pid + ', ' + textOf(p.mode) + ')'),
            '격리 실행 중인 프로그램이 없습니다',
          ),
      ),
      'Claude 가 시험용으로 띄운 프로그램입니다. 「모두 닫기」는 저장하지 않은 작업까지 닫습니다',
    ) +
    group('격리 기록', card(logBox(newestFirst(a.isoLog), '기록이 없습니다'))) +
    group(
      '한글 자동화',
      card(
        row(
          '「접근 허용」 창 자동 승인',
          '한글이 띄운 보안 확인 창에만 「모두 허용」을 누릅니다',
          toggle('hwpGuard', a.hwpGuard === true, '「접근 허용」 창 자동 승인'),
        ) + row('원격 명령 화면 실행', '다른 PC 의 Pelsor 명령을 이 PC 화면 세션에서 바로 실행합니다', desk),
      ),
      escapeHtml('기록은 사용자 폴더의 .pelsor\\hwpguard.log 에 남습니다'),
    ) +
    group('자동 승인 기록', card(logBox(newestFirst(a.hwpLog), '자동 승인한 기록이 없습니다')))
  );
}

async function loadTunnel() {
  try {
    state.tunnel = await call('tunnel.status');
    state.automation = await call('automation.status');
  } catch {
    return;
  }
  if (state.tab === 'behavior') render(true);
}

function reloadTunnelLater() {
  setTimeout(loadTunnel, 1500);
  setTimeout(loadTunnel, 7000);
}

// The manager calls this after it changed a behaviour setting itself (the tray's stealth item, a
// pelsor-cmd change it served): the screen follows the file. A failed read keeps what it shows.
export async function refreshBehavior() {
  try {
    state.behavior = await call('behavior.get');
  } catch {
    return;
  }
  render(true);
}

async function setBehavior(args) {
  const r = await call('behavior.set', args);
  state.behavior = r;
  return r;
}

async function toggleBehavior(key) {
  state.behavior[key] = !(state.behavior[key] === true);
  render(true);
  try {
    await setBehavior({ [key]: state.behavior[key] });
  } catch {
    return;
  }
  render(true);
  flash();
}

async function changeTunnel(args) {
  state.tunnelError = '';
  try {
    await setBehavior(args);
    flash();
  } catch (e) {
    state.tunnelError = errText(e);
  }
  render(true);
  reloadTunnelLater();
}

async function toggleGuard() {
  if (!state.automation) return;
  state.automation.hwpGuard = !(state.automation.hwpGuard === true);
  render(true);
  try {
    await setBehavior({ hwpGuard: state.automation.hwpGuard });
  } catch {
    return;
  }
  await loadTunnel();
  flash();
}

async function closeIsolated() {
  if (!window.confirm('격리 실행 중인 프로그램을 모두 닫습니다. 저장하지 않은 작업은 사라집니다.')) return;
  try {
    await call('isolation.close_all');
  } catch {
    // The status reload shows what is still running.
  }
  await loadTunnel();
  render(true);
  flash();
}

/** @param {Reply[]} candidates */
function shownHost(candidates) {
  return candidates.length ? chosenHost(candidates) : null;
}

async function loadSecurity() {
  state.security = await call('security.get');
  if (state.tab === 'security') render(true);
}

async function loadBehavior() {
  state.behavior = await call('behavior.get');
  if (state.tab === 'behavior') render(true);
  await loadTunnel();
}

/**
 * Enter in the pattern field sends the list with the new pattern, Enter on an empty field and
 * Escape close the add row.
 * @param {KeyboardEvent} e
 * @param {HTMLInputElement} el
 */
function patternKey(e, el) {
  if (e.key === 'Enter') {
    e.preventDefault();
    const pattern = el.value.trim();
    if (pattern) perform(() => sendDeny(state.security.list.concat([pattern])));
    else closeAdd();
  } else if (e.key === 'Escape') {
    closeAdd();
  }
}

SCREENS.claude = { view: viewClaude };
SCREENS.ssh = { view: () => sshHostScreen(drawSsh) };
SCREENS.auth = { view: () => sshHostScreen(drawAuth) };
SCREENS.security = {
  view: viewSecurity,
  load: loadSecurity,
  drawn: () => {
    if (state.addingPattern) byId('rxin')?.focus();
  },
  key: (e, el) => {
    if (el.id !== 'rxin') return false;
    patternKey(e, /** @type {HTMLInputElement} */ (el));
    return true;
  },
  // Leaving the pattern field closes the add row, unless the focus came back in the meantime.
  focusLeft: el => {
    if (el.id !== 'rxin') return;
    setTimeout(() => {
      if (state.addingPattern && state.tab === 'security' && document.activeElement !== byId('rxin')) closeAdd();
    }, 120);
  },
};
SCREENS.behavior = { view: viewBehavior, load: loadBehavior };

Object.assign(ACTIONS, {
  permission: el => claudeSet({ name: el.dataset.host, permissions: el.dataset.value }, true),
  'default-claude': el => claudeSet({ name: el.dataset.host, claude: '' }, true),
  'default-workdir': el => claudeSet({ name: el.dataset.host, workdir: '' }, true),
  'pick-claude': async el => {
    const path = await pick('file', 'Claude Code 실행 파일 선택', 'exe');
    if (path) await claudeSet({ name: el.dataset.host, claude: path }, true);
  },
  'pick-workdir': async el => {
    const path = await pick('folder', '작업 폴더 선택');
    if (path) await claudeSet({ name: el.dataset.host, workdir: path }, true);
  },
  'trust-key': el => trustKey(el.dataset.host || ''),
  'default-key': el => saveHostMember(el.dataset.host || '', 'identity_file', ''),
  'pick-key': async el => {
    const path = await pick('file', '개인 키 파일 선택');
    if (path) await saveHostMember(el.dataset.host || '', 'identity_file', path);
  },
  'add-pattern': () => {
    state.addingPattern = true;
    state.patternError = '';
    render(true);
  },
  'delete-pattern': el => {
    const i = Number(el.dataset.index);
    return sendDeny(state.security.list.filter((_, j) => j !== i));
  },
  'reset-patterns': resetDeny,
  'close-isolated': closeIsolated,
});

Object.assign(TOGGLES, {
  stealth: () => toggleBehavior('stealth'),
  autostart: () => toggleBehavior('autostart'),
  tunnel: () => changeTunnel({ tunnel: !(state.behavior.tunnel === true) }),
  tunnelNotify: () => toggleBehavior('tunnelNotify'),
  hwpGuard: toggleGuard,
  autoKey: () => {
    const h = shownHost(state.hosts.filter(isSsh));
    if (h) return saveHostMember(h.name, 'accept_new_host_key', !(h.accept_new_host_key === true));
  },
});

Object.assign(CHANGES, {
  host: el => {
    state.selectedHost = /** @type {HTMLSelectElement} */ (el).value;
    render(true);
  },
  claude: el =>
    claudeSet(
      { name: el.dataset.host, [el.dataset.key || '']: /** @type {HTMLInputElement} */ (el).value.trim() },
      false,
    ),
  tunnelVia: el => changeTunnel({ tunnelVia: /** @type {HTMLSelectElement} */ (el).value.trim() }),
  tunnelPort: el => changeTunnel({ tunnelPort: /** @type {HTMLInputElement} */ (el).value.trim() }),
});
