// How text and controls are laid out: Korean lines break between words, long unbroken text stays
// inside the window, the history's command group keeps the group gap, selects look like the inputs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, until } from './browser.mjs';
import { world } from './world.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function opened(backend, opts = {}) {
  const o = await openPage(browser, { backend, clock: new Date('2025-06-02T10:00:00'), ...opts });
  await o.page.locator('#view [data-action="host"]').first().waitFor();
  return o;
}

// The characters that start a new line in the element's text (measured from the layout).
function lineStarts(el) {
  const node = [...el.childNodes].find(n => n.nodeType === Node.TEXT_NODE && n.data.trim());
  const range = document.createRange();
  const starts = [];
  let top = null;
  for (let i = 0; i < node.data.length; i++) {
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const rect = range.getClientRects()[0];
    if (!rect || rect.width === 0) continue;
    if (top !== null && rect.top > top + 2) starts.push({ before: node.data[i - 1], at: node.data[i] });
    top = rect.top;
  }
  return starts;
}

const NOTES = [
  {
    what: 'the root note of an SSH host form',
    go: page => page.click('[data-action="host"][data-key="web"]'),
    text: '접속 계정에 비밀번호 없는 sudo 가 설정되어 있어야 합니다. root 로 실행하면 Claude Code 는 전체 허용을 쓸 수 없습니다',
  },
  {
    what: 'the start-up note of an SSH host form',
    go: page => page.click('[data-action="host"][data-key="web"]'),
    text: '접속할 때마다 채팅 명령보다 먼저 위에서부터 차례로 실행합니다. 중간에 실패하면 본 명령은 실행하지 않습니다',
  },
  {
    what: 'the tunnel note of 동작',
    go: page => page.click('#side [data-key="behavior"]'),
    text: '회사처럼 밖에서 들어올 수 없는 PC 에서 켭니다. 끊기면 15초 뒤 다시 잇습니다',
  },
];

test('Korean notes break only between words', async () => {
  const { page, context } = await opened(world());
  try {
    for (const n of NOTES) {
      await page.setViewportSize({ width: 720, height: 520 });
      await page.click('#side [data-key="hosts"]');
      await n.go(page);
      const note = page.locator('#view .note', { hasText: n.text });
      await note.waitFor();
      // Several window widths, so that the lines end at many different places.
      let wrapped = 0;
      for (let width = 480; width <= 720; width += 40) {
        await page.setViewportSize({ width, height: 520 });
        const starts = await note.evaluate(lineStarts);
        wrapped += starts.length;
        for (const s of starts) assert.equal(s.before, ' ', `${n.what} at ${width} px: a line starts inside a word, at "${s.at}"`);
      }
      assert.ok(wrapped > 0, `${n.what} never wraps; the test needs it to`);
    }
  } finally {
    await context.close();
  }
});

const LONG = [
  {
    what: 'a field error',
    backend: () => world({
      'hosts.save': () => ({ saved: false, errors: { host: '호스트주소가올바르지않습니다'.repeat(8) + 'x'.repeat(120) } }),
    }),
    go: async page => {
      await page.click('[data-action="host"][data-key="web"]');
      await page.fill('#view [data-key="host"]', 'bad');
      await page.locator('#view [data-key="user"]').focus();
      await page.clock.runFor(450);
    },
    shown: '[data-error="host"]',
  },
  {
    what: 'a tunnel error note',
    backend: () => world({
      'behavior.set': () => { throw new Error('터널포트가올바르지않습니다'.repeat(8) + '9'.repeat(120)); },
    }),
    go: async page => {
      await page.click('#side [data-key="behavior"]');
      await page.fill('[data-change="tunnelPort"]', '80');
      await page.locator('[data-change="tunnelPort"]').press('Tab');
    },
    shown: '#view .note.err',
  },
];

for (const l of LONG) {
  test(`long unbroken text in ${l.what} wraps inside the window`, async () => {
    const { page, context } = await opened(l.backend());
    try {
      await l.go(page);
      const el = page.locator(l.shown);
      await until(async () => (await el.count()) && (await el.isVisible()), l.what);
      const box = await el.evaluate(e => ({ scroll: e.scrollWidth, client: e.clientWidth, lines: e.getClientRects().length, height: e.offsetHeight }));
      assert.ok(box.scroll <= box.client, `${l.what} overflows: ${box.scroll} > ${box.client}`);
      assert.ok(box.height > 40, `${l.what} is not wrapped`);
      const view = await page.locator('#view').evaluate(v => [v.scrollWidth, v.clientWidth]);
      assert.ok(view[0] <= view[1], `the content area scrolls sideways: ${view}`);
    } finally {
      await context.close();
    }
  });
}

test('the command group of the history keeps the group gap under the table', async () => {
  const row = { t: '10:00:00', tool: 'run_command', host: 'web', code: 0, dur: 10, cmd: 'ls', denied: false };
  const { page, context } = await opened(world({ 'logs.day': () => ({ exists: true, rows: [row], total: 1, truncated: false }) }));
  try {
    await page.click('#side [data-key="logs"]');
    await page.locator('#ldet .gt').waitFor();
    const gap = await page.evaluate(() =>
      document.querySelector('#ldet .gt').getBoundingClientRect().top - document.querySelector('.tbl').getBoundingClientRect().bottom);
    assert.equal(Math.round(gap), 24);
  } finally {
    await context.close();
  }
});

for (const dark of [false, true]) {
  test(`a select looks like the text inputs beside it (${dark ? 'dark' : 'light'})`, async () => {
    const { page, context } = await opened(world(), { dark });
    try {
      await page.click('[data-action="host"][data-key="web"]');
      const look = sel => page.locator(sel).evaluate(el => {
        const cs = getComputedStyle(el);
        return {
          background: cs.backgroundColor, color: cs.color, radius: cs.borderRadius, border: cs.borderTopWidth,
          height: el.getBoundingClientRect().height, font: cs.fontSize + ' ' + cs.fontFamily, appearance: cs.appearance,
        };
      });
      const select = await look('#view [data-key="jump"]');
      const input = await look('#view [data-key="host"]');
      assert.equal(select.appearance, 'none');
      for (const key of ['background', 'color', 'radius', 'border', 'height', 'font']) {
        assert.equal(select[key], input[key], key);
      }
      // Its own arrow sits inside the box, at the right end.
      const [box, arrow] = await page.locator('#view [data-key="jump"]').evaluate(el =>
        [el.getBoundingClientRect().toJSON(), el.parentElement.querySelector('svg').getBoundingClientRect().toJSON()]);
      assert.ok(arrow.left > box.left + box.width / 2 && arrow.right <= box.right && arrow.top >= box.top && arrow.bottom <= box.bottom);
    } finally {
      await context.close();
    }
  });
}
