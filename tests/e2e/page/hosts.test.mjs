// Host screens and the frame, against a scripted backend with the browser's clock under control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, HOLD, until } from './browser.mjs';
import { world, host } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const START = new Date('2025-06-02T10:00:00');

async function opened(backend, opts = {}) {
  const o = await openPage(browser, { backend, clock: START, ...opts });
  await o.page.locator('#view [data-action="host"], #view [data-action="add-host"]').first().waitFor();
  return o;
}

// Gives the page's messages time to reach the test before counting what was sent.
async function quiet(page) {
  await page.evaluate(() => 0);
  await new Promise(r => setTimeout(r, 100));
}

test('fast typing sends one save, 450 ms after the last keystroke', async () => {
  const backend = world();
  const { page, context, errors } = await opened(backend);
  try {
    await page.click('[data-action="host"][data-key="web"]');
    await page.click('#view [data-key="name"]');
    await page.keyboard.press('End');
    await page.keyboard.type('-prod');
    assert.equal(await page.locator('#ftitle').textContent(), 'web-prod');
    await page.clock.runFor(300);
    await page.keyboard.type('1');
    await page.clock.runFor(449);
    await quiet(page);
    assert.equal(backend.of('hosts.save').length, 0);
    await page.clock.runFor(1);
    await until(() => backend.of('hosts.save').length === 1, 'the save');
    assert.equal(backend.of('hosts.save')[0].args.original, 'web');
    assert.equal(backend.of('hosts.save')[0].args.host.name, 'web-prod1');
    await page.waitForFunction(() => document.getElementById('saved').classList.contains('show'));
    await page.clock.runFor(5000);
    await quiet(page);
    assert.equal(backend.of('hosts.save').length, 1);
    assert.equal(await page.locator('#saved').evaluate(e => e.classList.contains('show')), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('saves run one at a time, in order, each under the name the previous one saved', async () => {
  const backend = world();
  const save = backend.handlers['hosts.save'];
  backend.handlers['hosts.save'] = () => HOLD;
  const { page, context } = await opened(backend);
  try {
    await page.click('[data-action="host"][data-key="web"]');
    await page.click('#view [data-key="name"]');
    await page.keyboard.press('End');
    await page.keyboard.type('A');
    await page.clock.runFor(450);
    await until(() => backend.of('hosts.save').length === 1, 'the first save');
    await page.keyboard.type('B');
    await page.clock.runFor(450);
    await quiet(page);
    assert.equal(backend.of('hosts.save').length, 1, 'the second save waits for the first');

    const [first] = backend.of('hosts.save');
    assert.deepEqual([first.args.original, first.args.host.name], ['web', 'webA']);
    await first.answer(save(first.args));
    await until(() => backend.of('hosts.save').length === 2, 'the second save');
    const second = backend.of('hosts.save')[1];
    assert.deepEqual([second.args.original, second.args.host.name], ['webA', 'webAB']);
    await second.answer(save(second.args));
    await page.click('[data-action="back"]');
    assert.deepEqual(await page.locator('#view [data-action="host"] .lbl').allTextContents(), ['local', 'webAB']);
  } finally {
    await context.close();
  }
});

test('field errors show only under fields the user touched', async () => {
  const backend = world({
    'hosts.save': args => (args.host.user
      ? { saved: true, name: args.host.name, hosts: [host(args.host)] }
      : { saved: false, errors: { name: '같은 이름의 호스트가 있습니다: 새 호스트', user: '사용자 이름을 적어 주세요.' } }),
  });
  const { page, context } = await opened(backend);
  try {
    // Added and left at once: nothing was typed, so nothing is sent and no error appears.
    await page.click('[data-action="add-host"]');
    assert.equal(await page.locator('#ftitle').textContent(), '새 호스트');
    await page.click('[data-action="back"]');
    await page.locator('[data-action="add-host"]').waitFor();
    assert.equal(backend.of('hosts.save').length, 0);

    await page.click('[data-action="add-host"]');
    await page.fill('#view [data-key="host"]', 'new.example.com');
    await page.clock.runFor(450);
    await until(() => backend.of('hosts.save').length === 1, 'the save');
    await quiet(page);
    const shown = () => page.locator('#view .ferr:not([hidden])').evaluateAll(els =>
      els.map(e => [e.dataset.error, e.textContent]));
    assert.deepEqual(await shown(), []);

    await page.focus('#view [data-key="user"]');
    await page.focus('#view [data-key="port"]');
    assert.deepEqual(await shown(), [['user', '사용자 이름을 적어 주세요.']]);
    assert.ok(await page.locator('#view .note').getByText('호스트 주소와 사용자 이름을 적으면 저장됩니다').count());

    await page.fill('#view [data-key="user"]', 'me');
    await page.clock.runFor(450);
    await until(() => backend.of('hosts.save').length === 2, 'the second save');
    await until(async () => (await shown()).length === 0, 'the errors to clear');
    assert.equal(await page.locator('#view .note').getByText('적으면 저장됩니다').count(), 0);
  } finally {
    await context.close();
  }
});

test('the jump-host select offers other SSH hosts that have no jump host themselves', async () => {
  const backend = world({}, {
    hosts: [
      host({ name: 'local', kind: 'local', port: '' }),
      host({ name: 'a', host: 'a.example', user: 'u' }),
      host({ name: 'b', host: 'b.example', user: 'u', jump: 'a' }),
      host({ name: 'c', host: 'c.example', user: 'u' }),
    ],
  });
  const { page, context } = await opened(backend);
  try {
    for (const [name, offered] of [['a', ['', 'c']], ['b', ['', 'a', 'c']], ['c', ['', 'a']]]) {
      await page.click(`[data-action="host"][data-key="${name}"]`);
      const options = page.locator('#view [data-key="jump"] option');
      assert.deepEqual(await options.evaluateAll(os => os.map(o => o.value)), offered, name);
      assert.equal(await options.first().textContent(), '없음(바로 접속)');
      await page.click('[data-action="back"]');
    }
    await page.click('[data-action="host"][data-key="b"]');
    assert.equal(await page.locator('#view [data-key="jump"]').inputValue(), 'a');
  } finally {
    await context.close();
  }
});

test('delete arms for 3 seconds; a click after that only arms again', async () => {
  const backend = world();
  const { page, context } = await opened(backend);
  try {
    await page.click('[data-action="host"][data-key="web"]');
    const row = page.locator('[data-action="delete-host"]');
    await row.click();
    assert.equal(await row.textContent(), '한 번 더 누르면 삭제됩니다');
    await page.clock.runFor(2999);
    assert.equal(await row.textContent(), '한 번 더 누르면 삭제됩니다');
    await page.clock.runFor(1);
    await until(async () => (await row.textContent()) === '호스트 삭제…', 'disarming');
    await row.click();
    assert.equal(await row.textContent(), '한 번 더 누르면 삭제됩니다');
    await quiet(page);
    assert.equal(backend.of('hosts.delete').length, 0);
    await row.click();
    await page.locator('[data-action="add-host"]').waitFor();
    assert.deepEqual(backend.of('hosts.delete').map(c => c.args), [{ name: 'web' }]);
    assert.deepEqual(await page.locator('#view [data-action="host"] .lbl').allTextContents(), ['local']);
  } finally {
    await context.close();
  }
});

test('a test result stays with its host; the desktop or root toggle follows the remote system', async () => {
  const backend = world({
    'host.test': args => (args.name === 'web'
      ? { ok: false, text: '실패 · 종료 코드 255', detail: 'Permission denied (publickey).' }
      : { ok: true, text: '연결됨 · 12 ms', detail: 'ok' }),
  });
  const { page, context } = await opened(backend);
  try {
    await page.click('[data-action="host"][data-key="web"]');
    await page.click('#tbtn');
    await until(async () => (await page.locator('#tmsg').textContent()) === '실패 · 종료 코드 255', 'the test');
    assert.equal(await page.locator('#tdet').textContent(), 'Permission denied (publickey).');
    assert.equal(await page.locator('#tdet').getAttribute('class'), 'msg err');
    assert.ok(await page.locator('[data-action="toggle"][data-key="asRoot"]').count());
    await page.click('[data-action="back"]');
    assert.equal(await page.locator('[data-action="host"][data-key="web"] .dot').getAttribute('class'), 'dot fail');

    await page.click('[data-action="host"][data-key="web"]');
    await page.click('[data-action="segment"][data-key="shell"][data-value="powershell"]');
    await until(() => backend.of('hosts.save').length === 1, 'the save');
    assert.equal(backend.of('hosts.save')[0].args.host.shell, 'powershell');
    assert.equal(await page.locator('#tmsg').textContent(), '', 'an edit drops the test result');
    await page.click('[data-action="toggle"][data-key="desktop"]');
    await until(() => backend.of('hosts.save').length === 2, 'the toggle');
    assert.deepEqual(backend.of('hosts.save')[1].args, { original: 'web', host: { desktop: true } });
    await until(async () => (await page.locator('[data-key="desktop"]').getAttribute('aria-checked')) === 'true');
  } finally {
    await context.close();
  }
});

test('the status line follows app.status every 4 seconds', async () => {
  const backend = world({}, { running: false });
  const { page, context } = await opened(backend);
  try {
    assert.equal(await page.locator('#stline').textContent(), '꺼짐 · 2개 호스트');
    backend.state.running = true;
    await page.clock.runFor(3999);
    await quiet(page);
    assert.equal(await page.locator('#stline').textContent(), '꺼짐 · 2개 호스트');
    await page.clock.runFor(1);
    await until(async () => (await page.locator('#stline').textContent()) === '실행 중 · 2개 호스트', 'the poll');
  } finally {
    await context.close();
  }
});

test('replies find their calls by id, in any order; unknown ids are dropped', async () => {
  const backend = world({ 'x.slow': () => HOLD });
  const { page, context } = await opened(backend);
  try {
    await page.evaluate(() => {
      window.__results = [];
      for (const n of [1, 2, 3]) {
        window.call('x.slow', { n }).then(d => window.__results.push([n, 'ok', d]),
          e => window.__results.push([n, 'error', e.message]));
      }
    });
    await until(() => backend.of('x.slow').length === 3, 'three calls');
    const [a, b, c] = backend.of('x.slow');
    await c.answer({ third: true });
    await page.evaluate(id => window.__pelsor_reply(id, { ok: true, data: 'stray' }), 99999);
    await b.fail('');
    await a.fail('안 됨');
    await a.answer('late');
    assert.deepEqual(await page.evaluate(() => window.__results), [
      [3, 'ok', { third: true }], [2, 'error', '알 수 없는 오류'], [1, 'error', '안 됨'],
    ]);
    const sent = backend.of('x.slow').map(x => x.id);
    assert.deepEqual(sent, [...new Set(sent)], 'every request has its own id');
  } finally {
    await context.close();
  }
});

test('key registration and start-up commands: their messages, the automatic test, no kept password', async () => {
  let installs = 0;
  const backend = world({
    'host.install_key': (args, b) => {
      if (++installs === 1) throw new Error('비밀번호가 맞지 않거나 서버가 비밀번호 접속을 막았습니다.');
      return { ok: true, key: '/home/me/.ssh/id_ed25519_pelsor', hosts: b.state.hosts };
    },
    'host.test': () => ({ ok: true, text: '연결됨 · 5 ms', detail: '2.1.4 (Claude Code)' }),
    'host.run_startup': () => ({ ok: true, detail: '종료 코드: 0\n/srv/app' }),
  });
  const { page, context } = await opened(backend);
  const note = () => page.locator('#view .grp').filter({ hasText: '처음 접속' }).locator('.note');
  try {
    await page.click('[data-action="add-host"]');
    await page.click('[data-action="run-startup"]');
    await page.locator('#view .msg.err').getByText('호스트 주소와 사용자 이름을 먼저 적어 주세요').waitFor();
    await page.fill('#pw', 'secret');
    await page.click('[data-action="install-key"]');
    await until(async () => (await note().textContent()) === '호스트 주소와 사용자 이름을 먼저 적어 주세요', 'the refusal');
    await page.click('[data-action="back"]');

    await page.click('[data-action="host"][data-key="web"]');
    await page.click('[data-action="install-key"]');
    assert.equal(await note().textContent(), '비밀번호를 입력해 주세요');
    assert.equal(await note().getAttribute('class'), 'note err');
    await page.fill('#pw', 'wrong');
    await page.click('[data-action="install-key"]');
    await until(async () => (await note().textContent()).startsWith('비밀번호가 맞지 않거나'), 'the failure');
    assert.equal(await page.locator('#pw').inputValue(), '', 'the password is not kept');
    await page.fill('#pw', 'right');
    await page.click('[data-action="install-key"]');
    await until(async () => (await note().textContent()) === '키를 등록했습니다. 이제 비밀번호 없이 연결됩니다', 'the success');
    assert.equal(await note().getAttribute('class'), 'note ok');
    assert.deepEqual(backend.of('host.install_key').map(c => c.args), [
      { name: 'web', password: 'wrong' }, { name: 'web', password: 'right' },
    ]);
    await until(async () => (await page.locator('#tmsg').textContent()) === '연결됨 · 5 ms', 'the automatic test');
    assert.deepEqual(backend.of('host.test').map(c => c.args), [{ name: 'web' }]);

    await page.click('[data-action="run-startup"]');
    await page.locator('#view .msg.sub').getByText('/srv/app').waitFor();
    assert.equal(await page.locator('#view .msg.sub').filter({ hasText: '/srv/app' }).textContent(), '종료 코드: 0\n/srv/app');
    assert.deepEqual(backend.of('host.run_startup').map(c => c.args), [{ name: 'web' }]);
  } finally {
    await context.close();
  }
});
