// The page against the real command service: each request the page posts runs pelsor-cmd with the
// test's temporary home folder, and its reply goes back through window.__pelsor_reply.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, realBackend, runCmd, until, ROOT } from './browser.mjs';
import { VERSION } from './world.mjs';

const PELSOR_CMD = process.env.PELSOR_CMD || path.join(ROOT, 'build', 'debug', 'bin', 'pelsor-cmd');

let browser;
let home;
let opened;

before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

beforeEach(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelsor-page-home-'));
  // Prepares the data folder and its default hosts.toml, as the first start of the manager does.
  const listed = await runCmd(PELSOR_CMD, home, 'hosts.list');
  assert.equal(listed.ok, true, JSON.stringify(listed));
});

afterEach(async () => {
  if (opened) await opened.context.close();
  opened = null;
  fs.rmSync(home, { recursive: true, force: true });
});

const dataDir = () => path.join(home, '.pelsor');
const DENY = /^deny\s*=/m;
const hostsToml = () => fs.readFileSync(path.join(dataDir(), 'hosts.toml'), 'utf8');

async function open(binDir) {
  const backend = realBackend(PELSOR_CMD, home, binDir);
  opened = await openPage(browser, { backend });
  await opened.page.locator('#view [data-action="host"]').first().waitFor();
  return opened.page;
}

function localDate(d = new Date()) {
  const p = n => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

test('add, edit, rename and delete a host, and see hosts.toml follow', async () => {
  const page = await open();
  assert.deepEqual(await page.locator('#view [data-action="host"] .lbl').allTextContents(), ['this-pc']);

  await page.click('[data-action="add-host"]');
  await page.fill('#view [data-key="name"]', 'srv');
  await page.fill('#view [data-key="host"]', 'srv.example.org');
  await page.fill('#view [data-key="user"]', 'deploy');
  await until(() => /name = ['"]srv['"]/.test(hostsToml()), 'the new host in hosts.toml');
  assert.match(hostsToml(), /host = ['"]srv\.example\.org['"]/);
  assert.match(hostsToml(), /user = ['"]deploy['"]/);

  await page.fill('#view [data-key="port"]', '2222');
  await until(() => /port = 2222/.test(hostsToml()), 'the port in hosts.toml');

  await page.fill('#view [data-key="name"]', 'srv-prod');
  await until(() => /name = ['"]srv-prod['"]/.test(hostsToml()), 'the new name in hosts.toml');
  assert.doesNotMatch(hostsToml(), /name = ['"]srv['"]/);
  await page.click('[data-action="back"]');
  assert.deepEqual(await page.locator('#view [data-action="host"] .lbl').allTextContents(), ['this-pc', 'srv-prod']);
  assert.equal(await page.locator('[data-key="srv-prod"] .desc').textContent(), 'deploy@srv.example.org:2222');

  await page.click('[data-action="host"][data-key="srv-prod"]');
  await page.click('[data-action="delete-host"]');
  await page.click('[data-action="delete-host"]');
  await page.locator('[data-action="add-host"]').waitFor();
  assert.doesNotMatch(hostsToml(), /srv-prod/);

  // The last host cannot go: the backend's refusal shows under the delete row.
  await page.click('[data-action="host"][data-key="this-pc"]');
  await page.click('[data-action="delete-host"]');
  await page.click('[data-action="delete-host"]');
  await page.locator('#view .msg.err').getByText('호스트는 최소 한 개가 있어야 합니다.').waitFor();
  assert.match(hostsToml(), /name = ['"]this-pc['"]/);
  assert.deepEqual(opened.errors, []);
});

test('a validation error from the backend shows under the touched field and keeps the file', async () => {
  const page = await open();
  const before = hostsToml();
  await page.click('[data-action="host"][data-key="this-pc"]');
  await page.click('[data-action="segment"][data-key="kind"][data-value="ssh"]');
  await page.fill('#view [data-key="port"]', '70000');
  const port = page.locator('#view [data-error="port"]');
  await until(async () => (await port.textContent()) === '포트는 1~65535 사이의 숫자여야 합니다.', 'the port message');
  assert.equal(await port.isVisible(), true);
  // The address and user are missing too, but those fields were never touched.
  assert.equal(await page.locator('#view [data-error="host"]').isVisible(), false);
  assert.equal(await page.locator('#view [data-error="user"]').isVisible(), false);
  assert.equal(hostsToml(), before);
});

test('the deny list: an invalid pattern gets the engine\'s message, a valid one is stored, reset removes it', async () => {
  const page = await open();
  await page.click('#side [data-key="security"]');
  await page.locator('#view .rx').first().waitFor();
  assert.ok(await page.getByText('기본 목록을 쓰는 중입니다').count());

  await page.click('[data-action="add-pattern"]');
  await page.keyboard.type('(unclosed');
  await page.keyboard.press('Enter');
  const error = page.locator('#rxerr');
  await until(async () => (await error.textContent()).startsWith('정규식이 올바르지 않습니다: '), 'the engine message');
  assert.equal(await error.isVisible(), true);
  assert.equal(await page.locator('#rxin').inputValue(), '(unclosed');
  assert.doesNotMatch(hostsToml(), DENY);

  await page.fill('#rxin', '\\bdanger\\b');
  await page.keyboard.press('Enter');
  await until(() => DENY.test(hostsToml()), 'the deny list in hosts.toml');
  assert.ok(hostsToml().includes('\\bdanger\\b'));
  await until(async () => (await page.locator('#view .rx').allTextContents()).includes('\\bdanger\\b'));
  assert.equal(await page.getByText('기본 목록을 쓰는 중입니다').count(), 0);

  await page.click('[data-action="reset-patterns"]');
  await until(() => !DENY.test(hostsToml()), 'the deny list removed');
  await until(async () => (await page.locator('#view .rx').count()) === 5, 'the five defaults');
  assert.deepEqual(opened.errors, []);
});

test('the run history of a generated day file, newest first, searched by the backend', async () => {
  fs.mkdirSync(path.join(dataDir(), 'logs'));
  const stamp = `${localDate()}T09:0`;
  const lines = [
    { ts: stamp + '1:00+00:00', tool: 'run_command', host: 'web', exit_code: 0, duration_ms: 42, text: 'uptime' },
    { ts: stamp + '2:00+00:00', tool: 'run_command', host: 'web', exit_code: 1, duration_ms: 1500, text: 'rm -rf /', denied: true },
    { ts: stamp + '3:00+00:00', tool: 'claude_ask', host: 'this-pc', duration_ms: 38200, text: 'README 요약' },
  ];
  const file = path.join(dataDir(), 'logs', localDate() + '.jsonl');
  fs.writeFileSync(file, lines.map(l => JSON.stringify(l)).join('\n') + '\n{"ts": "trunc');
  const page = await open();
  await page.click('#side [data-key="logs"]');
  await page.locator('#lbody .tr').first().waitFor();
  const table = () => page.locator('#lbody .tr').evaluateAll(rows => rows.map(r =>
    [...r.children].slice(1).map(c => c.textContent)));
  assert.deepEqual(await table(), [
    ['claude_ask', 'this-pc', '-', '38.2초'],
    ['run_command', 'web', '차단', '1.5초'],
    ['run_command', 'web', '성공 0', '42 ms'],
  ]);
  assert.equal(await page.locator('#ldet .cmdbox').textContent(), 'README 요약');

  await page.fill('#q', 'RM -RF');
  await until(async () => (await table()).length === 1, 'the search');
  assert.deepEqual(await table(), [['run_command', 'web', '차단', '1.5초']]);
  await page.fill('#q', 'nothing-like-this');
  await page.locator('#lbody').getByText('검색 결과가 없습니다').waitFor();

  await page.click('[data-action="previous-day"]');
  await page.locator('#lbody').getByText('이 날짜의 기록이 없습니다').waitFor();
  assert.deepEqual(opened.errors, []);
});

test('the jobs screen lists the job files and shows the selected job\'s log', async () => {
  const jobs = path.join(dataDir(), 'jobs');
  fs.mkdirSync(jobs);
  const record = (id, fields) => fs.writeFileSync(path.join(jobs, id + '.json'), JSON.stringify(fields));
  record('job-old-0001', { started_at: '2025-06-01T09:00:00+00:00', host: 'web', kind: 'build', finished: true, exit_code: 2 });
  record('job-new-0002', { started_at: '2025-06-01T10:00:00+00:00', host: 'db', kind: 'backup' });
  fs.writeFileSync(path.join(jobs, 'job-new-0002.log'), 'step 1\nstep 2\n');
  fs.writeFileSync(path.join(jobs, 'job-old-0001.log'), 'failed\n');
  const page = await open();
  await page.click('#side [data-key="jobs"]');
  await page.locator('#jlog').waitFor();
  const rows = await page.locator('#view .jr').evaluateAll(rs => rs.map(r => [r.dataset.key, r.querySelector('.stat').textContent]));
  assert.deepEqual(rows, [['job-new-0002', '진행 중'], ['job-old-0001', '실패 2']]);
  assert.equal(await page.locator('#jlog').textContent(), 'step 1\nstep 2');
  await page.click('[data-action="job"][data-key="job-old-0001"]');
  await until(async () => (await page.locator('#jlog').textContent()) === 'failed', 'the other log');
  assert.equal(await page.locator('#view .gt').nth(1).textContent(), '작업 job-old- 로그');
  assert.deepEqual(opened.errors, []);
});

test('the Claude Code screen stores the permission mode and the remote program path', async () => {
  const added = await runCmd(PELSOR_CMD, home, 'hosts.save',
    { host: { name: 'web', host: 'web.example.org', user: 'deploy' } });
  assert.equal(added.data.saved, true);
  const page = await open();
  await page.click('#side [data-key="claude"]');
  await page.locator('[data-change="host"]').waitFor();
  await page.click('[data-action="permission"][data-value="default"]');
  await until(() => /claude_permissions = ['"]default['"]/.test(hostsToml()), 'the permission mode');
  await until(async () => (await page.locator('[data-action="permission"][data-value="default"] .chk').count()) === 1);

  await page.selectOption('[data-change="host"]', 'web');
  await page.fill('#view [data-key="claude"]', '/opt/claude/bin/claude');
  await page.locator('#view [data-key="claude"]').press('Enter');
  await page.locator('#view [data-key="claude"]').blur();
  await until(() => hostsToml().includes('/opt/claude/bin/claude'), 'the program path');
  assert.deepEqual(opened.errors, []);
});

test('connection test, key registration, host-key trust and start-up commands through the real commands', async () => {
  // A stand-in claude for this PC's test; the SSH host points at a closed port on this machine.
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\necho "2.1.4 (Claude Code)"\n', { mode: 0o755 });
  const added = await runCmd(PELSOR_CMD, home, 'hosts.save',
    { host: { name: 'closed', host: '127.0.0.1', port: '1', user: 'nobody' } });
  assert.equal(added.data.saved, true);
  const page = await open(bin);

  await page.click('[data-action="host"][data-key="this-pc"]');
  await page.click('#tbtn');
  await until(async () => /^연결됨 · \d+ ms$/.test(await page.locator('#tmsg').textContent()), 'the local test');
  assert.match(await page.locator('#tdet').textContent(), /2\.1\.4 \(Claude Code\)/);
  await page.click('[data-action="back"]');
  assert.equal(await page.locator('[data-action="host"][data-key="this-pc"] .dot').getAttribute('class'), 'dot ok');

  await page.click('[data-action="host"][data-key="closed"]');
  await page.fill('#pw', 'not-a-real-password');
  await page.click('[data-action="install-key"]');
  const keyNote = page.locator('#view .grp').filter({ hasText: '처음 접속' }).locator('.note');
  await until(async () => (await keyNote.getAttribute('class')) === 'note err', 'the registration failure');
  assert.match(await keyNote.textContent(), /Connection refused/);

  await page.click('[data-action="run-startup"]');
  await page.locator('#view .msg.err').getByText('접속 후 명령을 먼저 적어 주세요.').waitFor();

  await page.click('#side [data-key="ssh"]');
  await page.click('[data-action="trust-key"]');
  await page.locator('#view .msg.err').waitFor();
  assert.match(await page.locator('#view .msg.err').textContent(), /Connection refused/);
  assert.deepEqual(opened.errors, []);
});

test('동작: the behaviour settings and the tunnel port are stored in manager.toml, refused ports are shown', async () => {
  const added = await runCmd(PELSOR_CMD, home, 'hosts.save',
    { host: { name: 'relay', host: 'relay.example.org', user: 'tunnel' } });
  assert.equal(added.data.saved, true);
  const file = path.join(dataDir(), 'manager.toml');
  const managerToml = () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const page = await open();
  await page.click('#side [data-key="behavior"]');
  await page.locator('#view').getByText('역방향 터널').waitFor();
  await until(async () => (await page.locator('#view .row').filter({ hasText: '버전' }).textContent()).includes(VERSION));
  assert.equal(await page.locator('#view .ver .desc').textContent(), dataDir());
  // Linux: automation.status says windows false, so the desktop services card stays hidden.
  assert.equal(await page.locator('#view').getByText('시험 격리').count(), 0);

  await page.click('[data-action="toggle"][data-key="stealth"]');
  await until(() => /stealth_mode = true/.test(managerToml()), 'stealth in manager.toml');

  const before = managerToml();
  await page.fill('[data-change="tunnelPort"]', '80');
  await page.locator('[data-change="tunnelPort"]').press('Tab');
  await until(() => page.locator('#view .note.err').count(), 'the port message');
  assert.equal(await page.locator('#view .note.err').textContent(), '터널 포트는 1024~65535 사이의 숫자여야 합니다');
  assert.equal(managerToml(), before);

  await page.fill('[data-change="tunnelPort"]', '23000');
  await page.locator('[data-change="tunnelPort"]').press('Tab');
  await until(() => /tunnel_remote_port = 23000/.test(managerToml()), 'the port in manager.toml');
  await page.selectOption('[data-change="tunnelVia"]', 'relay');
  await until(() => /tunnel_via = ['"]relay['"]/.test(managerToml()), 'the tunnel host in manager.toml');
  assert.equal(await page.locator('#view .note.err').count(), 0);

  // pelsor-cmd records the tunnel without starting ssh: the status row shows tunnel.status's state.
  await page.click('[data-action="toggle"][data-key="tunnel"]');
  await until(() => /tunnel_enabled = true/.test(managerToml()), 'the tunnel switch in manager.toml');
  const state = page.locator('#view .row').filter({ hasText: '상태' }).locator('.stat');
  await until(async () => (await state.textContent()) === '연결 중', 'the tunnel state');
  assert.equal(await state.locator('.dot').getAttribute('class'), 'dot run');

  // The notification switch starts on, as the setting's default, and its change is saved.
  const notify = page.locator('[data-action="toggle"][data-key="tunnelNotify"]');
  assert.equal(await notify.getAttribute('aria-checked'), 'true');
  await notify.click();
  await until(() => /tunnel_notify = false/.test(managerToml()), 'the notification switch in manager.toml');
  await until(async () => (await notify.getAttribute('aria-checked')) === 'false', 'the switch shown off');
  const saved = await runCmd(PELSOR_CMD, home, 'behavior.get');
  assert.equal(saved.data.tunnelNotify, false);
  assert.deepEqual(opened.errors, []);
});
