// The page from the keyboard alone: Tab through every control in reading order with a visible focus
// ring in both colour schemes, Enter and Space on rows and sidebar items, Escape out of a host
// form, the arrow keys on the history date; against a scripted backend with the clock paused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, until } from './browser.mjs';
import { world, host } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const START = new Date('2025-06-02T10:00:00');

function logRow(fields) {
  return { t: '10:00:00', tool: 'run_command', host: 'web', code: 0, dur: 10, cmd: 'ls', denied: false, ...fields };
}

function job(id, state) {
  return { id, host: 'web', kind: 'build', started: '06-02 09:00:00', state, code: state === 'run' ? null : 0 };
}

// A world with something on every screen: two log rows, two jobs and a deny list.
function fullWorld() {
  return world({
    'logs.day': () => ({
      exists: true, total: 2, truncated: false,
      rows: [logRow({ t: '09:00:00', cmd: 'uptime' }), logRow({ t: '09:30:00', cmd: 'df -h', code: 1 })],
    }),
    'jobs.list': () => ({ rows: [job('aaaa1111bbbb2222', 'run'), job('cccc3333dddd4444', 'ok')] }),
    'jobs.log': args => ({ text: 'log of ' + args.id }),
    'security.get': () => ({ list: ['(?i)\\bmkfs', 'rm -rf'], custom: true }),
    'claude.set': () => ({ saved: true, name: 'local', hosts: [] }),
  });
}

async function opened(backend, opts = {}) {
  const o = await openPage(browser, { backend, clock: START, ...opts });
  await o.page.locator('#view [data-action="host"]').first().waitFor();
  return o;
}

// What the keyboard must reach: native controls and every element that carries an action.
const CONTROLS = 'button, input, select, textarea, [data-action], [tabindex="0"]';

// Numbers the visible, enabled controls in document order (the reading order of the page).
function numberControls(selector) {
  const shown = [...document.querySelectorAll(selector)].filter(el =>
    !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
  shown.forEach((el, i) => { el.__order = i; });
  return shown.map(el => el.tagName.toLowerCase() + (el.dataset.action ? '[' + el.dataset.action + ']' : '') +
    (el.getAttribute('aria-label') ? ' ' + el.getAttribute('aria-label') : ''));
}

// The focused control: its number, whether it shows the focus ring, and the ring's contrast against
// what lies behind it (an outline outside the element sits on the parent's background).
function focusedRing() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const rgba = text => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(',').map(Number);
    return { r, g, b, a };
  };
  const background = start => {
    const layers = [];
    for (let e = start; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) layers.push(c);
      if (c && c.a === 1) break;
    }
    let base = { r: 255, g: 255, b: 255 };
    for (const c of layers.reverse()) {
      base = { r: c.r * c.a + base.r * (1 - c.a), g: c.g * c.a + base.g * (1 - c.a), b: c.b * c.a + base.b * (1 - c.a) };
    }
    return base;
  };
  const luminance = c => {
    const lin = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const cs = getComputedStyle(el);
  let ring = null;
  let behind = null;
  if (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2) {
    ring = rgba(cs.outlineColor);
    behind = background(parseFloat(cs.outlineOffset) < 0 ? el : el.parentElement);
  } else if (cs.boxShadow.includes('inset')) {
    ring = rgba(cs.boxShadow);
    behind = background(el);
  }
  return {
    order: el.__order,
    visible: el.matches(':focus-visible'),
    contrast: ring && ring.a === 1 ? contrast(ring, behind) : 0,
  };
}

// Each screen, reached with the mouse; then Tab from the start of the page to its end.
const SCREENS = [
  { name: 'host list', go: async () => {} },
  { name: 'SSH host form', go: async page => page.click('[data-action="host"][data-key="web"]') },
  { name: 'Claude Code', go: async page => {
    await page.click('#side [data-key="claude"]');
    await page.locator('[data-action="permission"]').first().waitFor();
  } },
  { name: '보안', go: async page => {
    await page.click('#side [data-key="security"]');
    await page.locator('[data-action="delete-pattern"]').first().waitFor();
  } },
  { name: '실행 기록', go: async page => {
    await page.click('#side [data-key="logs"]');
    await page.locator('#lbody .tr').first().waitFor();
  } },
  { name: '백그라운드 작업', go: async page => {
    await page.click('#side [data-key="jobs"]');
    await page.locator('#jlog').waitFor();
  } },
  { name: '동작', go: async page => {
    await page.click('#side [data-key="behavior"]');
    await page.locator('[data-change="tunnelPort"]').waitFor();
  } },
];

for (const dark of [false, true]) {
  test(`Tab reaches every control in reading order with a visible focus ring (${dark ? 'dark' : 'light'})`, async () => {
    const { page, context, errors } = await opened(fullWorld(), { dark });
    try {
      for (const screen of SCREENS) {
        await screen.go(page);
        const expected = await page.evaluate(numberControls, CONTROLS);
        // A click on the program name puts the start of keyboard travel at the top of the page.
        await page.click('.pname');
        const reached = [];
        for (let i = 0; i <= expected.length; i++) {
          await page.keyboard.press('Tab');
          const ring = await page.evaluate(focusedRing);
          if (!ring || ring.order === 0 && reached.length) break;
          reached.push(ring.order === undefined ? 'not a control' : expected[ring.order]);
          assert.ok(ring.visible, `${screen.name}: ${reached.at(-1)} shows no focus ring`);
          assert.ok(ring.contrast >= 3, `${screen.name}: the ring of ${reached.at(-1)} has contrast ${ring.contrast.toFixed(2)}`);
        }
        assert.deepEqual(reached, expected, screen.name);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test('every control has a name a screen reader can say', async () => {
  const { page, context } = await opened(fullWorld());
  try {
    for (const screen of SCREENS) {
      await screen.go(page);
      const tree = await page.locator('body').ariaSnapshot();
      const unnamed = tree.split('\n').filter(line =>
        /^\s*- (button|switch|textbox|combobox|radio|spinbutton)(:| \[|$)/.test(line));
      assert.deepEqual(unnamed, [], screen.name);
    }
    await page.click('#side [data-key="claude"]');
    assert.equal(await page.getByRole('radio', { name: /전체 허용/, checked: true }).count(), 1);
    await page.click('#side [data-key="behavior"]');
    assert.equal(await page.getByRole('switch', { name: '잠수함 모드' }).count(), 1);
  } finally {
    await context.close();
  }
});

// Enter and Space on elements that are not native buttons: the action runs, and the focus stays on
// the same control after the screen is redrawn, so Tab carries on from there.
const PRESSES = [
  {
    what: 'a sidebar item', key: 'Enter', target: '#side [data-key="ssh"]',
    check: async page => assert.equal(await page.locator('#hdr .ttl').textContent(), 'SSH'),
    keepsFocus: true,
  },
  {
    what: 'a sidebar item', key: ' ', target: '#side [data-key="behavior"]',
    check: async page => assert.equal(await page.locator('#hdr .ttl').textContent(), '동작'),
    keepsFocus: true,
  },
  {
    what: 'a host row', key: 'Enter', target: '[data-action="host"][data-key="web"]',
    check: async page => assert.equal(await page.locator('#ftitle').textContent(), 'web'),
  },
  {
    what: 'the add row', key: ' ', target: '[data-action="add-host"]',
    check: async page => assert.equal(await page.locator('#ftitle').textContent(), '새 호스트'),
  },
  {
    what: 'a permission row', key: ' ', before: '#side [data-key="claude"]', target: '[data-action="permission"][data-value="default"]',
    check: async (page, backend) => {
      await until(() => backend.of('claude.set').length === 1, 'the permission change');
      assert.deepEqual(backend.of('claude.set')[0].args, { name: 'local', permissions: 'default' });
    },
  },
  {
    what: 'a run history row', key: 'Enter', before: '#side [data-key="logs"]', target: '#lbody [data-action="log"][data-index="1"]',
    check: async page => {
      assert.equal(await page.locator('#ldet .cmdbox').textContent(), 'df -h');
      assert.equal(await page.locator('#lbody [data-index="1"]').getAttribute('aria-current'), 'true');
    },
    keepsFocus: true,
  },
  {
    what: 'a job row', key: ' ', before: '#side [data-key="jobs"]', target: '[data-action="job"][data-key="cccc3333dddd4444"]',
    check: async page => {
      await until(async () => (await page.locator('#jlog').textContent()) === 'log of cccc3333dddd4444', 'the job log');
    },
    keepsFocus: true,
  },
  {
    what: 'the delete row', key: 'Enter', before: '[data-action="host"][data-key="web"]', target: '[data-action="delete-host"]',
    check: async page => assert.equal(await page.locator('[data-action="delete-host"]').textContent(), '한 번 더 누르면 삭제됩니다'),
    keepsFocus: true,
  },
  {
    what: 'the add row of the deny list', key: 'Enter', before: '#side [data-key="security"]', target: '[data-action="add-pattern"]',
    check: async page => assert.equal(await page.evaluate(() => document.activeElement.id), 'rxin'),
  },
];

for (const p of PRESSES) {
  test(`${p.key === ' ' ? 'Space' : p.key} on ${p.what}`, async () => {
    const backend = fullWorld();
    const { page, context, errors } = await opened(backend);
    try {
      if (p.before) await page.click(p.before);
      const target = page.locator(p.target);
      await target.waitFor();
      await target.focus();
      await page.keyboard.press(p.key);
      await until(async () => { try { await p.check(page, backend); return true; } catch { return false; } }, p.what);
      await p.check(page, backend);
      if (p.keepsFocus) assert.equal(await page.locator(p.target).evaluate(el => el === document.activeElement), true);
      assert.equal(await page.locator('#view').evaluate(v => v.scrollLeft), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test('Escape leaves a host form like the back button: the pending save lands first, the row gets the focus', async () => {
  const backend = world();
  const { page, context, errors } = await opened(backend);
  try {
    await page.locator('[data-action="host"][data-key="web"]').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'name');
    await page.keyboard.press('End');
    await page.keyboard.type('2');
    await page.keyboard.press('Escape');
    await until(() => backend.of('hosts.save').length === 1, 'the save of the typed name');
    assert.equal(backend.of('hosts.save')[0].args.host.name, 'web2');
    await page.locator('#view [data-action="add-host"]').waitFor();
    assert.equal(await page.locator('#hdr .ttl').textContent(), '호스트');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'web2');

    // A new host form that never saved gives the focus to the add row.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#ftitle').textContent(), '새 호스트');
    await page.keyboard.press('Escape');
    await page.locator('#view [data-action="add-host"]').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'add-host');
    assert.equal(backend.of('hosts.save').length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the arrow keys move the history date while it has the focus, never past today', async () => {
  const backend = fullWorld();
  const { page, context, errors } = await opened(backend);
  try {
    await page.click('#side [data-key="logs"]');
    await until(() => backend.of('logs.day').length === 1, 'the first query');
    await page.locator('#ldate').focus();
    const steps = [
      ['ArrowLeft', '2025년 6월 1일 일요일', '2025-06-01'],
      ['ArrowDown', '2025년 5월 31일 토요일', '2025-05-31'],
      ['ArrowUp', '2025년 6월 1일 일요일', '2025-06-01'],
      ['ArrowRight', '2025년 6월 2일 월요일', '2025-06-02'],
    ];
    for (const [key, shown, sent] of steps) {
      const queries = backend.of('logs.day').length;
      await page.keyboard.press(key);
      await until(() => backend.of('logs.day').length === queries + 1, key);
      assert.equal(backend.of('logs.day').at(-1).args.date, sent, key);
      assert.equal(await page.locator('#ldate').textContent(), shown, key);
      assert.equal(await page.locator('#ldate').getAttribute('aria-valuetext'), shown, key);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'ldate', key);
    }
    await page.keyboard.press('ArrowRight');
    await page.evaluate(() => 0);
    await new Promise(r => setTimeout(r, 100));
    assert.equal(await page.locator('#ldate').textContent(), '2025년 6월 2일 월요일');
    assert.equal(backend.of('logs.day').length, 5, 'today is the last day');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
