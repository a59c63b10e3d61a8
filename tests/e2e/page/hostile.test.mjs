// Texts written by other programs (run log, job files, hosts.toml) may hold markup. The page shows
// them as text and runs none of their scripts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './browser.mjs';
import { world, host } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const EVIL = `"><img src=x onerror="window.__pwned='img'"><script>window.__pwned='script'</script>'`;

test('hostile host names, deny patterns, run-log rows and job ids are shown as text', async () => {
  const backend = world({
    'logs.day': () => ({
      exists: true, total: 1, truncated: false,
      rows: [{ t: EVIL, tool: EVIL, host: EVIL, code: 1, dur: 5, cmd: EVIL, denied: false }],
    }),
    'jobs.list': () => ({ rows: [{ id: EVIL, host: EVIL, kind: EVIL, started: EVIL, state: EVIL, label: '', code: EVIL }] }),
    'jobs.log': () => ({ text: EVIL }),
  }, {
    hosts: [
      host({ name: EVIL, host: EVIL, user: EVIL, port: EVIL, identity_file: EVIL, claude: EVIL, workdir: EVIL }),
      host({ name: 'plain', host: 'plain.example.com', user: 'me' }),
    ],
    security: { list: [EVIL], custom: true },
  });
  const { page, context, errors } = await openPage(browser, { backend });
  try {
    const first = page.locator('#view [data-action="host"]').first();
    await first.waitFor();
    assert.equal(await first.locator('.lbl').textContent(), EVIL);
    assert.equal(await first.getAttribute('data-key'), EVIL);

    await first.click();
    assert.equal(await page.locator('#ftitle').textContent(), EVIL);
    assert.equal(await page.locator('[data-key="name"]').inputValue(), EVIL);
    assert.equal(await page.locator('[data-key="host"]').inputValue(), EVIL);
    await page.click('[data-action="back"]');

    // The host select of these screens lists the hostile name as an option.
    for (const tab of ['claude', 'ssh', 'auth']) {
      await page.click(`#side [data-key="${tab}"]`);
      await page.locator('[data-change="host"]').waitFor();
      assert.deepEqual(await page.locator('[data-change="host"] option').allTextContents(), [EVIL, 'plain']);
    }
    assert.equal(await page.locator('#view .desc .mono').textContent(), EVIL);
    await page.click('#side [data-key="claude"]');
    assert.equal(await page.locator('#view [data-key="claude"]').inputValue(), EVIL);
    await page.click('#side [data-key="security"]');
    assert.equal(await page.locator('#view .rx').textContent(), EVIL);
    assert.equal(await page.locator('#view .rx').getAttribute('title'), EVIL);
    await page.click('#side [data-key="logs"]');
    await page.locator('#lbody .tr').waitFor();
    assert.equal(await page.locator('#ldet .cmdbox').textContent(), EVIL);
    await page.click('#side [data-key="jobs"]');
    await page.locator('#jlog').waitFor();
    assert.equal(await page.locator('#jlog').textContent(), EVIL);
    assert.equal(await page.locator('#view .jid').getAttribute('title'), EVIL);

    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('img, #view script').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
