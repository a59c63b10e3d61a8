// The page's Content-Security-Policy: only its own script runs, pinned by its hash.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, DEMO, PAGE, ROOT } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const BUILD = path.join(ROOT, 'scripts', 'page-build');

// A copy of the page's sources and its build script, which the test may edit and build.
function copySources() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelsor-page-'));
  fs.mkdirSync(path.join(dir, 'ui'));
  fs.mkdirSync(path.join(dir, 'scripts'));
  for (const part of ['src', 'demo']) fs.cpSync(path.join(ROOT, 'ui', part), path.join(dir, 'ui', part), { recursive: true });
  fs.symlinkSync(path.join(ROOT, 'ui', 'fonts'), path.join(dir, 'ui', 'fonts'));
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(dir, 'node_modules'));
  fs.copyFileSync(BUILD, path.join(dir, 'scripts', 'page-build'));
  return dir;
}

test('the hashes in the page match its scripts and style', () => {
  for (const file of [PAGE, DEMO]) {
    const check = spawnSync(BUILD, ['--check', file], { encoding: 'utf8' });
    assert.equal(check.status, 0, check.stderr);
  }
});

test('an edited script makes the hashes stale, and the page does not start until they are recomputed', async () => {
  const dir = copySources();
  const build = path.join(dir, 'scripts', 'page-build');
  const out = path.join(dir, 'out');
  const page = path.join(out, 'demo.html');
  try {
    // The joined page edited afterwards, past the build that pins its script.
    execFileSync(build, [out]);
    fs.writeFileSync(page, fs.readFileSync(page, 'utf8').replace('<script>\n', '<script>\nwindow.__edited = true;\n'));
    const stale = spawnSync(build, ['--check', page], { encoding: 'utf8' });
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

    // The same edit in the sources: the build pins the new script.
    fs.appendFileSync(path.join(dir, 'ui', 'src', 'start.js'), '\nwindow.__edited = true;\n');
    execFileSync(build, [out]);
    const fixed = await openPage(browser, { file: page });
    try {
      await fixed.page.locator('#view .row[data-action="host"]').first().waitFor();
      assert.equal(await fixed.page.evaluate(() => window.__edited), true);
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
    await page.locator('#view .row[data-action="host"]').first().waitFor();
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
