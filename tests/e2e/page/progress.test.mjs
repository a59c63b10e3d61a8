// Long SSH calls show the seconds they have been running, ticking each second, and change nothing
// in what is sent; against a scripted backend that holds the reply, with the clock under control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, HOLD, until } from './browser.mjs';
import { world } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function openForm(page) {
  await page.click('[data-action="host"][data-key="web"]');
}

const CASES = [
  {
    cmd: 'host.test', busy: '연결 중…', shown: '#tmsg', args: { name: 'web' },
    start: async page => { await openForm(page); await page.click('[data-action="test"]'); },
    reply: { ok: true, text: '연결됨 · 12 ms', detail: 'ok' },
    done: '연결됨 · 12 ms',
  },
  {
    cmd: 'host.install_key', busy: '등록 중…', shown: '[data-action="install-key"]', args: { name: 'web', password: 'pw' },
    start: async page => {
      await openForm(page);
      await page.fill('#pw', 'pw');
      await page.click('[data-action="install-key"]');
    },
    reply: { ok: false, error: '비밀번호가 맞지 않습니다' },
    done: '등록',
  },
  {
    cmd: 'host.trust_key', busy: '등록 중…', shown: '[data-action="trust-key"]', args: { name: 'web' },
    start: async page => {
      await page.click('#side [data-key="ssh"]');
      await page.click('[data-action="trust-key"]');
    },
    // Leaving the screen and coming back keeps counting from the start of the call.
    away: async page => {
      await page.click('#side [data-key="hosts"]');
      await page.click('#side [data-key="ssh"]');
    },
    reply: { ok: true, detail: 'added' },
    done: '등록됨',
  },
  {
    cmd: 'host.run_startup', busy: '실행 중…', shown: '[data-action="run-startup"]', args: { name: 'web' },
    start: async page => { await openForm(page); await page.click('[data-action="run-startup"]'); },
    reply: { ok: true, detail: 'pelsor-startup-ok' },
    done: '실행',
  },
];

for (const c of CASES) {
  test(`${c.cmd}: the busy text counts the seconds until the reply`, async () => {
    const backend = world({ [c.cmd]: () => HOLD });
    const { page, context, errors } = await openPage(browser, { backend, clock: new Date('2025-06-02T10:00:00') });
    try {
      await page.locator('#view [data-action="host"]').first().waitFor();
      await c.start(page);
      await until(() => backend.of(c.cmd).length === 1, c.cmd);
      const shown = () => page.locator(c.shown).textContent();
      assert.equal(await shown(), c.busy);
      await page.clock.runFor(999);
      assert.equal(await shown(), c.busy);
      await page.clock.runFor(1);
      assert.equal(await shown(), c.busy + ' 1초');
      if (c.away) await c.away(page);
      await page.clock.runFor(6000);
      assert.equal(await shown(), c.busy + ' 7초');
      if (c.shown !== '#tmsg') assert.equal(await page.locator(c.shown).isDisabled(), true);

      await backend.of(c.cmd)[0].answer(c.reply);
      await until(async () => (await shown()) === c.done, 'the reply');
      await page.clock.runFor(3000);
      assert.equal(await shown(), c.done);
      assert.equal(await page.locator('[data-busy]').count(), 0);
      assert.equal(backend.of(c.cmd).length, 1);
      assert.deepEqual(backend.of(c.cmd)[0].args, c.args);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}
