// The page's Content-Security-Policy: only its own two scripts run, pinned by their hashes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, PAGE, ROOT } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SCRIPT = path.join(ROOT, 'scripts', 'page-csp');

function copyPage(transform) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelsor-page-'));
  fs.mkdirSync(path.join(dir, 'ui'));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.copyFileSync(SCRIPT, path.join(dir, 'scripts', 'page-csp'));
  fs.symlinkSync(path.join(ROOT, 'ui', 'fonts'), path.join(dir, 'ui', 'fonts'));
  fs.writeFileSync(path.join(dir, 'ui', 'index.html'), transform(fs.readFileSync(PAGE, 'utf8')));
  return dir;
}

test('the hashes in the page match its scripts and style', () => {
  const check = spawnSync(SCRIPT, ['--check'], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stderr);
});

test('an edited script makes the hashes stale, and the page does not start until they are recomputed', async () => {
  const dir = copyPage(html => html.replace("const NEW_KEY = '\\u0000new';", "const NEW_KEY = '\\u0000new'; "));
  const page = path.join(dir, 'ui', 'index.html');
  try {
    const stale = spawnSync(path.join(dir, 'scripts', 'page-csp'), ['--check'], { encoding: 'utf8' });
    assert.equal(stale.status, 1);
    assert.match(stale.stderr, /stale/);

    const blocked = await openPage(browser, { file: page });
    try {
      await blocked.page.waitForTimeout(300);
      assert.equal(await blocked.page.evaluate(() => typeof window.__pelsor), 'undefined');
      assert.ok(blocked.errors.some(e => e.includes('Content Security Policy')), blocked.errors.join('\n'));
    } finally {
      await blocked.context.close();
    }

    execFileSync(path.join(dir, 'scripts', 'page-csp'));
    const fixed = await openPage(browser, { file: page });
    try {
      await fixed.page.locator('#view .row[data-a="host"]').first().waitFor();
      assert.deepEqual(fixed.errors, []);
    } finally {
      await fixed.context.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('markup that reaches the page cannot run a script or load anything', async () => {
  const { page, context } = await openPage(browser);
  try {
    await page.locator('#view .row[data-a="host"]').first().waitFor();
    const outcome = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
      const box = document.createElement('div');
      box.innerHTML = '<img src="x.png" onerror="window.__ran = 1">' +
        '<a id="evil" href="javascript:window.__ran = 2">x</a>' +
        '<span style="color: red" id="styled">x</span>';
      document.body.appendChild(box);
      const script = document.createElement('script');
      script.textContent = 'window.__ran = 3';
      document.body.appendChild(script);
      document.getElementById('evil').click();
      // Refused by the policy before any connection is tried.
      const fetched = await fetch('http://127.0.0.1:9/').then(() => 'fetched', () => 'refused');
      // Violation events are delivered after the blocked actions.
      await new Promise(r => setTimeout(r, 300));
      return {
        ran: window.__ran,
        colour: getComputedStyle(document.getElementById('styled')).color,
        fetched,
        violations,
      };
    });
    assert.equal(outcome.ran, undefined);
    assert.notEqual(outcome.colour, 'rgb(255, 0, 0)');
    assert.equal(outcome.fetched, 'refused');
    for (const directive of ['script-src-elem', 'script-src-attr', 'style-src-attr', 'img-src', 'connect-src']) {
      assert.ok(outcome.violations.includes(directive), `${directive} in ${outcome.violations}`);
    }
  } finally {
    await context.close();
  }
});
