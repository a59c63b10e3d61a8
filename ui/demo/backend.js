// @ts-check
// The demo backend: the demo page (the settings page opened as a file in a browser, without the
// program's message channel) answers itself with sample data, so it can be tried and designed.
// No program carries it. The query string switches cases: "empty" (no run log or jobs), "error"
// (an unreadable hosts.toml) and "off" (the agent not running).
import { answerWithoutChannel } from '../src/bridge.js';
import { DEFAULT_SHELL, LINUX } from '../src/state.js';
import { textOf, today } from '../src/text.js';

/** @typedef {{ [member: string]: any }} Sample */

const DEMO_PASSWORD = 'pelsor-demo';
const DEFAULT_DENY = [
  '(?i)\\brm\\s+-rf\\s+/(\\s|$)',
  '(?i)\\bmkfs',
  '(?i)\\b(shutdown|reboot|poweroff)\\b',
  '(?i)format\\s+[a-z]:',
  '(?i)Remove-Item\\s+.*-Recurse.*\\s[A-Za-z]:\\\\?\\s*$',
];
/** @type {Sample} */
let data;

function demoHost(fields) {
  return Object.assign(
    {
      name: '',
      kind: 'ssh',
      shell: '',
      claude: '',
      workdir: '',
      host: '',
      port: '22',
      user: '',
      identity_file: '',
      claude_permissions: '',
      startup: '',
      jump: '',
      accept_new_host_key: false,
      run_as_root: false,
      desktop: false,
    },
    fields,
  );
}

function demoData() {
  const q = location.search;
  const home = LINUX ? '/home/me' : 'C:\\Users\\me';
  const sep = LINUX ? '/' : '\\';
  const dataDir = home + sep + '.pelsor';
  const day = today().slice(5);
  const rows = [
    ['09:12:04', 'run_command', 'web', 0, 842, 'systemctl status nginx', false],
    ['09:40:19', 'claude_ask', '이 PC', 0, 38200, 'README 의 설치 절차를 세 줄로 정리해 줘', false],
    ['10:02:55', 'run_command', 'db', 1, 1210, 'pg_dump app > /backup/app.sql', false],
    ['10:15:31', 'run_command', 'web', 1, 3, 'rm -rf / --no-preserve-root', true],
    ['11:03:12', 'job_start', 'office-pc', null, 120, 'npm run build', false],
    ['13:27:48', 'run_command', 'relay', 0, 95, 'uptime', false],
    ['14:05:09', 'run_command', 'office-pc', 255, 30012, 'Get-Process hwp | Stop-Process', false],
  ].map(([t, tool, host, code, dur, cmd, denied]) => ({ t, tool, host, code, dur, cmd, denied }));
  const jobs = [
    ['a3f9c2e17b604d2e', 'office-pc', 'npm run build', '14:02:10', 'run', '진행', null],
    ['7d21e0b4c9a84f11', 'web', 'deploy.sh', '11:20:45', 'ok', '끝남', 0],
    ['5b8e3f90d2c74a63', 'db', 'pg_dump', '10:01:30', 'fail', '끝남', 1],
    ['19c4d7a2e6f04b88', '이 PC', 'pytest', '09:15:02', 'stop', '중단', 130],
  ].map(([id, host, kind, time, state, label, code]) => ({
    id,
    host,
    kind,
    started: day + ' ' + time,
    state,
    label,
    code,
  }));
  return {
    error: q.includes('error'),
    empty: q.includes('empty'),
    off: q.includes('off'),
    hosts: [
      demoHost({
        name: '이 PC',
        kind: 'local',
        shell: DEFAULT_SHELL,
        port: '',
        claude: LINUX ? home + '/.local/bin/claude' : home + '\\AppData\\Roaming\\npm\\claude.cmd',
        workdir: home + sep + 'work',
      }),
      demoHost({
        name: 'web',
        host: 'web.example.com',
        user: 'deploy',
        identity_file: '~/.ssh/id_ed25519_web',
        accept_new_host_key: true,
        claude_permissions: 'accept_edits',
        startup: 'cd ~/site\nsource ~/.profile',
      }),
      demoHost({ name: 'db', host: 'db.example.com', port: '2222', user: 'admin' }),
      demoHost({ name: 'relay', host: 'relay.example.com', user: 'tunnel' }),
      demoHost({
        name: 'office-pc',
        shell: 'powershell',
        host: '192.168.0.21',
        user: 'me',
        jump: 'relay',
        desktop: true,
        claude_permissions: 'skip',
      }),
    ],
    deny: null,
    beh: {
      stealth: true,
      autostart: true,
      tunnel: true,
      tunnelVia: 'relay',
      tunnelPort: 22022,
      hwpGuard: true,
      tunnelNotify: true,
    },
    info: {
      version: '0.6.10',
      dataDir,
      hostsFile: dataDir + sep + 'hosts.toml',
      managerFile: dataDir + sep + 'manager.toml',
    },
    rows: rows.reverse(),
    jobs,
    jobLogs: {
      a3f9c2e17b604d2e: '> build\n> vite build\n\ntransforming (412) src/main.ts',
      '7d21e0b4c9a84f11': 'git pull\nAlready up to date.\nsystemctl reload nginx\n배포를 마쳤습니다.',
      '5b8e3f90d2c74a63': 'pg_dump: error: connection to server failed: FATAL: password authentication failed',
      '19c4d7a2e6f04b88': '============ test session starts ============\ncollected 128 items\n^C\nKeyboardInterrupt',
    },
    procs: [{ pid: 4812, exe: 'Hwp.exe', mode: 'desktop' }],
  };
}

function demoPolicy() {
  return { list: (data.deny || DEFAULT_DENY).slice(), custom: data.deny !== null };
}

function demoValidate(e, others) {
  const t = v => textOf(v).trim();
  const errors = {};
  const put = (k, m) => {
    if (!(k in errors)) errors[k] = m;
  };
  if (!t(e.name)) put('name', '이름을 적어 주세요.');
  const kind = t(e.kind);
  if (kind === 'local') {
    if (t(e.shell) && !['powershell', 'cmd', 'sh', 'zsh', 'bash'].includes(t(e.shell))) {
      put('shell', '셸 값이 잘못되었습니다: ' + t(e.shell));
    }
  } else if (kind === 'ssh') {
    if (!t(e.host)) put('host', '호스트 주소를 적어 주세요.');
    if (!t(e.user)) put('user', '사용자 이름을 적어 주세요.');
    if (t(e.shell) && !['bash', 'powershell'].includes(t(e.shell))) {
      put('shell', '원격 셸은 bash 또는 powershell 이어야 합니다 (' + t(e.shell) + ')');
    }
    if (t(e.jump) && t(e.jump) === t(e.name)) put('jump', '자기 자신을 경유할 수 없습니다.');
  } else {
    put('kind', '연결 종류는 이 PC 또는 SSH 여야 합니다 (' + kind + ')');
  }
  const port = t(e.port);
  if (port && !(/^\+?\d{1,5}$/.test(port) && +port >= 1 && +port <= 65535)) {
    put('port', '포트는 1~65535 사이의 숫자여야 합니다.');
  }
  const perm = t(e.claude_permissions);
  if (perm && !['skip', 'accept_edits', 'default'].includes(perm))
    put('claude_permissions', '권한 값이 잘못되었습니다: ' + perm);
  if (t(e.name) && others.some(o => t(o.name) === t(e.name)))
    errors.name = '같은 이름의 호스트가 있습니다: ' + t(e.name);
  return errors;
}

function demoFind(name) {
  const h = data.hosts.find(x => x.name === name);
  if (!h) throw new Error('호스트를 찾을 수 없습니다: ' + name);
  return h;
}

function demoSave(args) {
  const original = textOf(args.original);
  const input = args.host && typeof args.host === 'object' ? args.host : {};
  const index = original ? data.hosts.indexOf(demoFind(original)) : -1;
  const entry = Object.assign(index >= 0 ? Object.assign({}, data.hosts[index]) : demoHost({}), input);
  const errors = demoValidate(
    entry,
    data.hosts.filter((_, i) => i !== index),
  );
  if (Object.keys(errors).length) return { saved: false, errors };
  entry.name = entry.name.trim();
  if (index >= 0) data.hosts[index] = entry;
  else data.hosts.push(entry);
  return { saved: true, name: entry.name, hosts: data.hosts };
}

function demoTarget(args) {
  if (args.host && typeof args.host === 'object') return demoHost(args.host);
  return demoFind(textOf(args.name));
}

const DEMO = {
  'hosts.list': () =>
    data.error
      ? {
          hosts: [],
          error:
            'TOML 해석 실패: TOML parse error at line 4, column 7\n  |\n4 | name = "web\n  |       ^\ninvalid basic string',
          notes: [],
          security: null,
        }
      : { hosts: data.hosts, error: null, notes: [], security: demoPolicy() },
  'hosts.save': demoSave,
  'hosts.delete': args => {
    const name = textOf(args.name);
    if (!data.hosts.some(h => h.name === name)) throw new Error('호스트를 찾을 수 없습니다: ' + name);
    if (data.hosts.every(h => h.name === name))
      return { saved: false, message: '호스트는 최소 한 개가 있어야 합니다.' };
    data.hosts = data.hosts.filter(h => h.name !== name);
    return { saved: true, hosts: data.hosts };
  },
  'host.test': args => {
    const h = demoTarget(args);
    if (h.name === 'db') {
      return {
        ok: false,
        text: '실패 · 종료 코드 255',
        detail: 'Permission denied (publickey).',
        ms: 412,
        summary: 'Permission denied (publickey).',
      };
    }
    return {
      ok: true,
      text: '연결됨 · 842 ms',
      detail: 'pelsor-ok\n2.1.4 (Claude Code)',
      ms: 842,
      summary: '2.1.4 (Claude Code)',
    };
  },
  'host.install_key': args => {
    const h = demoTarget(args);
    if (args.password !== DEMO_PASSWORD) throw new Error('비밀번호가 맞지 않거나 서버가 비밀번호 접속을 막았습니다.');
    h.identity_file = '~/.ssh/id_ed25519_pelsor';
    return { ok: true, key: '~/.ssh/id_ed25519_pelsor', hosts: data.hosts };
  },
  'host.trust_key': args => {
    const h = demoTarget(args);
    if (h.name === 'db') {
      return {
        ok: false,
        detail: '종료 코드: 255\nssh: connect to host db.example.com port 2222: Connection timed out',
      };
    }
    const detail = "종료 코드: 0\nWarning: Permanently added '" + h.host + "' (ED25519) to the list of known hosts.";
    return { ok: true, detail, summary: detail };
  },
  'host.run_startup': args => {
    const h = demoTarget(args);
    const lines = textOf(h.startup)
      .split('\n')
      .filter(l => l.trim() && !l.trim().startsWith('#'));
    if (!lines.length) return { ok: false, detail: '접속 후 명령을 먼저 적어 주세요.' };
    return { ok: true, detail: '종료 코드: 0\n' + lines.join('\n') + '\npelsor-startup-ok\n/home/' + h.user + '/site' };
  },
  'claude.get': args => {
    const h = demoFind(textOf(args.name));
    return { claude: h.claude, workdir: h.workdir, permissions: h.claude_permissions.trim() || 'skip' };
  },
  'claude.set': args => {
    const host = {};
    if (typeof args.claude === 'string') host.claude = args.claude;
    if (typeof args.workdir === 'string') host.workdir = args.workdir;
    if (typeof args.permissions === 'string') host.claude_permissions = args.permissions;
    return demoSave({ original: textOf(args.name), host });
  },
  'security.get': () => demoPolicy(),
  'security.set': args => {
    const list = (Array.isArray(args.list) ? args.list : [])
      .filter(p => typeof p === 'string')
      .map(p => p.trim())
      .filter(p => p);
    for (let i = 0; i < list.length; i++) {
      try {
        new RegExp(list[i].replace(/^\(\?i\)/, ''));
      } catch (e) {
        return { saved: false, index: i, message: '정규식이 올바르지 않습니다: ' + e.message };
      }
    }
    const same = list.length === DEFAULT_DENY.length && list.every((p, i) => p === DEFAULT_DENY[i]);
    data.deny = list.length && !same ? list : null;
    return { saved: true, security: demoPolicy() };
  },
  'security.reset': () => {
    data.deny = null;
    return { saved: true, security: demoPolicy() };
  },
  'logs.day': args => {
    if (data.empty || (args.date && args.date !== today()))
      return { exists: false, rows: [], total: 0, truncated: false };
    const q = textOf(args.query).trim().toLowerCase();
    const rows = data.rows.filter(r => !q || JSON.stringify(r).toLowerCase().includes(q));
    return { exists: true, rows, total: rows.length, truncated: false };
  },
  'jobs.list': () => ({ rows: data.empty ? [] : data.jobs }),
  'jobs.log': args => {
    const id = textOf(args.id);
    if (!id || /[/\\:]/.test(id) || id === '.' || id === '..') throw new Error('작업 번호가 올바르지 않습니다.');
    return { text: id in data.jobLogs ? data.jobLogs[id] : '(로그 파일이 없다)' };
  },
  'app.info': () => data.info,
  'app.status': () => ({ running: !data.off, hosts: data.error ? 0 : data.hosts.length }),
  'behavior.get': () => data.beh,
  'behavior.set': args => {
    const next = Object.assign({}, data.beh);
    for (const k of ['stealth', 'autostart', 'tunnel', 'hwpGuard', 'tunnelNotify'])
      if (typeof args[k] === 'boolean') next[k] = args[k];
    if (typeof args.tunnelVia === 'string') next.tunnelVia = args.tunnelVia.trim();
    if ('tunnelPort' in args) {
      const p = String(args.tunnelPort).trim();
      if (!/^\+?\d{1,5}$/.test(p) || +p < 1024 || +p > 65535)
        throw new Error('터널 포트는 1024~65535 사이의 숫자여야 합니다');
      next.tunnelPort = +p;
    }
    data.beh = next;
    return data.beh;
  },
  'tunnel.status': () =>
    data.beh.tunnel
      ? {
          state: '연결됨',
          error: '',
          cause: '',
          target: 'tunnel@relay.example.com:22 → 127.0.0.1:' + data.beh.tunnelPort,
        }
      : { state: '꺼짐', error: '', cause: '', target: null },
  'automation.status': () => ({
    windows: true,
    hwpGuard: data.beh.hwpGuard,
    hwpLog: ['2025-01-01 09:30:12 접근 허용 창 자동 승인(모두 허용) C:\\Users\\me\\문서\\보고서.hwp'],
    deskReady: true,
    deskRuns: 12,
    tunnelLog: [
      '2025-01-01 09:00:02 터널 시작: tunnel@relay.example.com:22 -R 127.0.0.1:' +
        data.beh.tunnelPort +
        ':127.0.0.1:22',
    ],
    iso: { guard: true, procs: data.procs },
    isoLog: ['2025-01-01 10:41:07 격리 실행: Hwp.exe (pid 4812)'],
  }),
  'isolation.close_all': () => {
    data.procs = [];
    return { closed: 1 };
  },
  'pick.file': args =>
    /exe/.test(textOf(args.filter))
      ? LINUX
        ? '/usr/local/bin/claude'
        : 'C:\\Program Files\\Claude\\claude.exe'
      : LINUX
        ? '/home/me/.ssh/id_ed25519_work'
        : 'C:\\Users\\me\\.ssh\\id_ed25519_work',
  'pick.folder': () => (LINUX ? '/home/me/projects' : 'data:\\projects'),
};

function demo(cmd, args) {
  if (!data) data = demoData();
  const delay = cmd === 'host.test' ? 650 : cmd === 'host.trust_key' ? 500 : 12;
  return new Promise((resolve, reject) => {
    setTimeout(() => {
      const handler = Object.prototype.hasOwnProperty.call(DEMO, cmd) ? DEMO[cmd] : null;
      if (!handler) return reject(new Error('알 수 없는 명령입니다: ' + cmd));
      try {
        // A copy, as a real reply would be: the page never shares objects with the backend.
        resolve(JSON.parse(JSON.stringify(handler(args && typeof args === 'object' ? args : {}))));
      } catch (e) {
        reject(e);
      }
    }, delay);
  });
}

answerWithoutChannel(demo);
