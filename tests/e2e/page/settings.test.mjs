// Claude Code, SSH, 인증, 보안 and 동작 screens against a scripted backend, the clock under control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, openPage, until, ROOT } from './browser.mjs';
import { world, host } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function opened(backend) {
  const o = await openPage(browser, { backend, clock: new Date('2025-06-02T10:00:00') });
  await o.page.locator('#view [data-action="host"]').first().waitFor();
  return o;
}

async function quiet(page) {
  await page.evaluate(() => 0);
  await new Promise(r => setTimeout(r, 100));
}

const flashed = page => page.locator('#saved').evaluate(e => e.classList.contains('show'));

function claudeWorld(hosts) {
  const backend = world({
    'claude.set': (args, b) => {
      const save = { original: args.name, host: {} };
      if (typeof args.claude === 'string') save.host.claude = args.claude;
      if (typeof args.workdir === 'string') save.host.workdir = args.workdir;
      if (typeof args.permissions === 'string') save.host.claude_permissions = args.permissions;
      return b.handlers['hosts.save'](save);
    },
  }, { hosts });
  return backend;
}

test('Claude Code: one host has no select; the current mode is sent again; "claude" needs no default button', async () => {
  const backend = claudeWorld([host({ name: 'local', kind: 'local', claude: 'claude', port: '' })]);
  const { page, context, errors } = await opened(backend);
  try {
    await page.click('#side [data-key="claude"]');
    await page.locator('[data-action="permission"]').first().waitFor();
    assert.equal(await page.locator('[data-change="host"]').count(), 0);
    assert.equal(await page.locator('[data-action="default-claude"]').count(), 0);
    assert.equal(await page.locator('[data-action="permission"][data-value="skip"] .chk').count(), 1, 'empty counts as skip');
    await page.click('[data-action="permission"][data-value="skip"]');
    await until(() => backend.of('claude.set').length === 1, 'the resend');
    assert.deepEqual(backend.of('claude.set')[0].args, { name: 'local', permissions: 'skip' });
    await until(() => flashed(page), 'the saved indicator');

    // Changed by hand in the file: the window's focus reloads the hosts.
    backend.state.hosts[0].claude = '/opt/claude';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until(() => backend.of('hosts.list').length === 2, 'the focus reload');
    await page.evaluate(() => window.__pelsor.go('claude'));
    await page.locator('[data-action="default-claude"]').waitFor();
    await page.click('[data-action="default-claude"]');
    await until(() => backend.of('claude.set').length === 2, 'the reset to the default');
    assert.deepEqual(backend.of('claude.set')[1].args, { name: 'local', claude: '' });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the chosen host follows a rename and falls back to the first candidate when deleted', async () => {
  const backend = claudeWorld([
    host({ name: 'local', kind: 'local', port: '' }),
    host({ name: 'web', host: 'w', user: 'u' }),
    host({ name: 'db', host: 'd', user: 'u' }),
  ]);
  const { page, context } = await opened(backend);
  try {
    await page.click('#side [data-key="claude"]');
    await page.selectOption('[data-change="host"]', 'db');
    assert.equal(await page.locator('[data-change="host"]').inputValue(), 'db');

    await page.click('#side [data-key="hosts"]');
    await page.click('[data-action="host"][data-key="db"]');
    await page.fill('#view [data-key="name"]', 'db2');
    await page.click('[data-action="back"]');
    await page.locator('[data-action="host"][data-key="db2"]').waitFor();
    for (const tab of ['claude', 'ssh', 'auth']) {
      await page.click(`#side [data-key="${tab}"]`);
      assert.equal(await page.locator('[data-change="host"]').inputValue(), 'db2', tab);
    }

    await page.click('#side [data-key="hosts"]');
    await page.click('[data-action="host"][data-key="db2"]');
    await page.click('[data-action="delete-host"]');
    await page.click('[data-action="delete-host"]');
    await page.locator('[data-action="add-host"]').waitFor();
    await page.click('#side [data-key="claude"]');
    assert.equal(await page.locator('[data-change="host"]').inputValue(), 'local');
    await page.click('#side [data-key="ssh"]');
    assert.equal(await page.locator('[data-change="host"]').count(), 0, 'one SSH host left: no select');
    assert.equal(await page.locator('[data-action="trust-key"]').getAttribute('data-host'), 'web');
  } finally {
    await context.close();
  }
});

test('SSH and 인증: the trust result under the card, the automatic trust toggle and the key file', async () => {
  const backend = world({
    'host.trust_key': args => ({ ok: false, detail: 'ssh: connect to host ' + args.name + ': Connection refused' }),
  });
  const { page, context } = await opened(backend);
  try {
    await page.click('#side [data-key="ssh"]');
    await page.click('[data-action="trust-key"]');
    await page.locator('#view .msg.err').waitFor();
    assert.equal(await page.locator('#view .msg.err').textContent(), 'ssh: connect to host web: Connection refused');
    assert.equal(await page.locator('[data-action="trust-key"]').textContent(), '등록');

    await page.click('[data-action="toggle"][data-key="autoKey"]');
    await until(() => backend.of('hosts.save').length === 1, 'the toggle');
    assert.deepEqual(backend.of('hosts.save')[0].args, { original: 'web', host: { accept_new_host_key: true } });
    await until(async () => (await page.locator('[data-key="autoKey"]').getAttribute('aria-checked')) === 'true');

    backend.state.hosts[1].identity_file = '/home/me/.ssh/id_web';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until(() => backend.of('hosts.list').length === 2, 'the focus reload');
    await page.click('#side [data-key="auth"]');
    assert.equal(await page.locator('#view .desc').textContent(), '/home/me/.ssh/id_web');
    await page.click('[data-action="default-key"]');
    await until(() => backend.of('hosts.save').length === 2, 'the default key');
    assert.deepEqual(backend.of('hosts.save')[1].args, { original: 'web', host: { identity_file: '' } });
    await until(async () => (await page.locator('#view .desc').textContent()) === '기본 SSH 키를 사용합니다');
  } finally {
    await context.close();
  }
});

function behaviourWorld(auto, extra = {}) {
  const backend = world({
    'behavior.set': (args, b) => {
      if ('tunnelPort' in args && !(Number(args.tunnelPort) >= 1024 && Number(args.tunnelPort) <= 65535)) {
        throw new Error('터널 포트는 1024~65535 사이의 숫자여야 합니다');
      }
      Object.assign(b.state.beh, args);
      return b.state.beh;
    },
    'tunnel.status': (_, b) => (b.state.beh.tunnel ? { state: '연결 중', error: '', target: null } : { state: '꺼짐', error: '', target: null }),
    'automation.status': () => auto,
    'isolation.close_all': () => ({ closed: 0 }),
    ...extra,
  });
  return backend;
}

const AUTO = {
  windows: false, hwpGuard: false, hwpLog: [], deskReady: true, deskRuns: 0,
  tunnelLog: ['09:00 터널 시작', '09:01 ssh 종료 코드 255'], iso: { guard: false, procs: [] }, isoLog: [],
};

test('동작: a refused tunnel port shows the message and no saved indicator; the status reloads at 1.5 and 7 s', async () => {
  const backend = behaviourWorld(AUTO);
  const { page, context, errors } = await opened(backend);
  try {
    await page.click('#side [data-key="behavior"]');
    await until(() => backend.of('automation.status').length === 1, 'the status on entering');
    assert.equal(await page.locator('#view').getByText('시험 격리').count(), 0, 'no desktop services card');
    assert.equal(await page.locator('#view .log').count(), 0, 'no tunnel log while the tunnel is off');
    assert.equal(await page.locator('[data-change="tunnelPort"]').inputValue(), '22022');

    await page.fill('[data-change="tunnelPort"]', '80');
    await page.locator('[data-change="tunnelPort"]').press('Tab');
    await until(() => page.locator('#view .note.err').count(), 'the port message');
    assert.equal(await page.locator('#view .note.err').textContent(), '터널 포트는 1024~65535 사이의 숫자여야 합니다');
    assert.equal(await flashed(page), false);

    await page.click('[data-action="toggle"][data-key="tunnel"]');
    await until(() => backend.of('behavior.set').length === 2, 'the tunnel switch');
    assert.deepEqual(backend.of('behavior.set')[1].args, { tunnel: true });
    await until(() => flashed(page), 'the saved indicator');
    assert.equal(await page.locator('#view .note.err').count(), 0, 'a new change clears the old message');
    const lines = await page.locator('#view .log').textContent();
    assert.equal(lines, '09:01 ssh 종료 코드 255\n09:00 터널 시작', 'newest first');

    // Reloads after the port change and after the switch: 1.5 s and 7 s after each.
    const count = () => backend.of('tunnel.status').length;
    const before = count();
    await page.clock.runFor(1500);
    await until(() => count() >= before + 1, 'the 1.5 s reloads');
    await page.clock.runFor(5500);
    await until(() => count() === before + 4, 'the 7 s reloads');
    await page.clock.runFor(20000);
    await quiet(page);
    assert.equal(count(), before + 4);
    assert.equal(await page.locator('#view .row').filter({ hasText: '상태' }).locator('.dot').getAttribute('class'), 'dot run');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('동작: a tunnel that is down says why in the group note, in the words of its cause', async () => {
  const cause = '서버 gw:22 가 연결을 거부했습니다. 서버에서 sshd 가 실행 중인지, 포트 번호가 맞는지 확인하세요.';
  const backend = behaviourWorld(AUTO, {
    'tunnel.status': () => ({ state: '다시 연결 대기', error: 'ssh: connect to host gw port 22: Connection refused', cause, target: 'me@gw:22 → 127.0.0.1:22022' }),
  });
  backend.state.beh.tunnel = true;
  const { page, context, errors } = await opened(backend);
  try {
    await page.click('#side [data-key="behavior"]');
    await until(() => page.locator('#view .note.err').count(), 'the note');
    assert.equal(await page.locator('#view .note.err').textContent(), cause);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('동작: the desktop services card appears only when automation.status says windows', async () => {
  const auto = {
    ...AUTO, windows: true, deskRuns: 3, hwpLog: ['a', 'b'],
    iso: { guard: true, procs: [{ pid: 41, exe: 'Hwp.exe', mode: 'desktop' }] },
  };
  const backend = behaviourWorld(auto, {
    'isolation.close_all': () => { auto.iso.procs = []; return { closed: 1 }; },
  });
  const { page, context } = await opened(backend);
  try {
    await page.click('#side [data-key="behavior"]');
    await page.locator('#view').getByText('시험 격리').waitFor();
    const text = await page.locator('#view').textContent();
    assert.ok(text.includes('Hwp.exe (pid 41, desktop)'));
    assert.ok(text.includes('대기 중 · 3건 처리'));
    page.once('dialog', d => d.accept());
    await page.click('[data-action="close-isolated"]');
    await until(() => backend.of('isolation.close_all').length === 1, 'close all');
    await until(async () => (await page.locator('[data-action="close-isolated"]').count()) === 0, 'the button to go');
    const row = page.locator('#view .row').filter({ hasText: '격리 실행 중' });
    assert.equal(await row.locator('.rr').textContent(), '0개 ');
    assert.ok((await page.locator('#view').textContent()).includes('격리 실행 중인 프로그램이 없습니다'));

    await page.click('[data-action="toggle"][data-key="hwpGuard"]');
    await until(() => backend.of('behavior.set').length === 1, 'the guard switch');
    assert.deepEqual(backend.of('behavior.set')[0].args, { hwpGuard: true });
  } finally {
    await context.close();
  }
});

// The script the manager runs in the page after it changed a behaviour setting itself, read from
// app/manager.h so that this test runs the very text the manager sends.
function managerRefreshScript() {
  const header = fs.readFileSync(path.join(ROOT, 'src', 'app', 'manager.h'), 'utf8');
  const found = header.match(/kRefreshBehaviorScript\s*=\s*"((?:[^"\\]|\\.)*)";/);
  assert.ok(found, 'kRefreshBehaviorScript in src/app/manager.h');
  return JSON.parse('"' + found[1] + '"');
}

test('동작: the manager\'s refresh shows settings changed outside the page; a failed read keeps the screen', async () => {
  let unreadable = false;
  const backend = behaviourWorld(AUTO, {
    'behavior.get': (_, b) => {
      if (unreadable) throw new Error('설정 파일을 읽지 못했습니다');
      return b.state.beh;
    },
  });
  const { page, context, errors } = await opened(backend);
  const stealth = page.locator('[data-action="toggle"][data-key="stealth"]');
  try {
    await page.click('#side [data-key="behavior"]');
    await until(async () => (await stealth.getAttribute('aria-checked')) === 'false', 'the 동작 screen');

    // Changed by the tray's stealth item (or pelsor-cmd through the manager): the page did not ask.
    Object.assign(backend.state.beh, { stealth: true, tunnelPort: 2500 });
    const reads = backend.of('behavior.get').length;
    await page.evaluate(managerRefreshScript());
    assert.equal(backend.of('behavior.get').length, reads + 1);
    assert.equal(await stealth.getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('[data-change="tunnelPort"]').inputValue(), '2500');

    unreadable = true;
    backend.state.beh.stealth = false;
    await page.evaluate(managerRefreshScript());
    assert.equal(await stealth.getAttribute('aria-checked'), 'true', 'the screen keeps what it showed');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the context menu is suppressed while the message channel exists', async () => {
  const backend = world();
  const { page, context } = await opened(backend);
  try {
    const prevented = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.getElementById('view').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
  } finally {
    await context.close();
  }
});
