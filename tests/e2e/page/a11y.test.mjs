// The page as axe-core judges it (WCAG 2 A and AA, and axe's best practices): nothing to report on
// any screen, in the light and in the dark colour scheme. The demo backend fills every screen with
// sample data, so every kind of row, dot, note and button is on show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { launch, openPage, until } from './browser.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const SCREENS = ['hosts', 'claude', 'ssh', 'auth', 'security', 'logs', 'jobs', 'behavior'];

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Waits until the screen has drawn its data: the content stays the same over two looks.
async function settled(page) {
  let last = null;
  await until(async () => {
    const html = await page.evaluate(() => window.__pelsor.state.loaded && document.getElementById('view').innerHTML);
    const same = html && html === last;
    last = html;
    await new Promise(r => setTimeout(r, 100));
    return same;
  }, 'the screen to settle');
}

// axe-core runs inside the page (evaluated, so the page's content security policy does not apply).
async function violations(page) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document));
  return result.violations.map(v => ({
    rule: v.id,
    impact: v.impact,
    nodes: v.nodes.map(n => n.target.join(' ') + (n.any[0]?.data?.fgColor
      ? ` (${n.any[0].data.fgColor} on ${n.any[0].data.bgColor}, ${n.any[0].data.contrastRatio}:1)` : '')),
  }));
}

async function screens(dark) {
  const { page, context, errors } = await openPage(browser, { dark });
  try {
    const found = {};
    const look = async name => {
      await settled(page);
      const v = await violations(page);
      if (v.length) found[name] = v;
    };
    for (const tab of SCREENS) {
      await page.evaluate(t => window.__pelsor.go(t), tab);
      await look(tab);
    }
    // The host form, the one screen that is not a category of its own.
    await page.evaluate(() => window.__pelsor.go('hosts'));
    await page.locator('#view [data-action="host"]').first().click();
    await page.locator('#view input').first().waitFor();
    await look('host form');
    assert.deepEqual(found, {}, JSON.stringify(found, null, 2));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

test('axe finds nothing on any screen in the light scheme', () => screens(false));
test('axe finds nothing on any screen in the dark scheme', () => screens(true));
