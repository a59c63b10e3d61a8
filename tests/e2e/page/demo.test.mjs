// The page opened from its file, answering itself with the demo backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, screenshot } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SCREENS = [
  ['hosts', '호스트', '등록된 호스트'],
  ['claude', 'Claude Code', '권한'],
  ['ssh', 'SSH', '호스트 키 지금 등록'],
  ['auth', '인증', '개인 키 파일'],
  ['security', '보안', '차단 명령 (정규식)'],
  ['logs', '실행 기록', 'run_command'],
  ['jobs', '백그라운드 작업', '작업 a3f9c2e1 로그'],
  ['behavior', '동작', '자동 승인 기록'],
];

async function go(page, tab, marker) {
  await page.click(`#side [data-key="${tab}"]`);
  await page.locator('#view').getByText(marker, { exact: false }).first().waitFor();
}

for (const dark of [false, true]) {
  const scheme = dark ? 'dark' : 'light';
  test(`every screen renders without a console error (${scheme})`, async () => {
    const { page, context, errors } = await openPage(browser, { dark });
    try {
      await page.locator('#view .row[data-action="host"]').first().waitFor();
      for (const [tab, title, marker] of SCREENS) {
        await go(page, tab, marker);
        assert.equal(await page.locator('#hdr .ttl').textContent(), title);
        assert.equal(await page.locator('#side .side-item.on').getAttribute('data-key'), tab);
        await screenshot(page, `${tab}-${scheme}`);
      }
      await go(page, 'hosts', '등록된 호스트');
      await page.click('[data-action="host"][data-key="web"]');
      await page.locator('#ftitle').waitFor();
      await screenshot(page, `host-form-${scheme}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

const TOKENS = {
  '--win': ['#F2F2F7', '#1C1C1E'], '--side': ['#ECECF1', '#232325'], '--card': ['#FFFFFF', '#2C2C2E'],
  '--txt': ['#1C1C1E', '#F2F2F7'], '--sub': ['#6B6B70', '#A3A3A9'], '--sep': ['#E5E5EA', '#38383A'],
  '--acc': ['#3B6FD4', '#3B6FD4'], '--del': ['#FF4B43', '#FF4B43'], '--ok': ['#34C759', '#34C759'],
  // Text in the accent and the destructive colour, made to read at WCAG AA contrast on the cards.
  '--acctxt': ['#396BCD', '#7298E0'], '--deltxt': ['#C93B35', '#FF665F'],
  '--btn': ['#E8E8ED', '#3A3A3C'], '--seg': ['#E4E4E9', '#3A3A3C'], '--chip': ['#FFFFFF', '#636366'],
  '--search': ['rgba(118,118,128,.12)', 'rgba(118,118,128,.24)'],
  '--selrow': ['rgba(59,111,212,.10)', '#3A3A3C'], '--hover': ['rgba(128,128,128,.07)', 'rgba(255,255,255,.04)'],
  '--off': ['#D1D1D6', '#48484A'], '--knob': ['#fff', '#fff'], '--errtxt': ['#D93025', '#FF6A61'],
};

test('the colour scheme switches every token without a reload', async () => {
  const { page, context } = await openPage(browser);
  try {
    await page.locator('#view .row[data-action="host"]').first().waitFor();
    const read = () => page.evaluate(names => {
      const style = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map(n => [n, style.getPropertyValue(n).trim()]));
    }, Object.keys(TOKENS));
    const marker = await page.evaluate(() => { window.__sameDocument = true; return true; });
    assert.ok(marker);
    for (const [i, scheme] of [[0, 'light'], [1, 'dark'], [0, 'light']]) {
      await page.emulateMedia({ colorScheme: scheme });
      const values = await read();
      for (const [name, pair] of Object.entries(TOKENS)) assert.equal(values[name], pair[i], `${name} (${scheme})`);
    }
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
  } finally {
    await context.close();
  }
});

test('the query switches: error, empty and off', async () => {
  const error = await openPage(browser, { query: 'error' });
  try {
    const { page } = error;
    await page.getByText('hosts.toml 을 읽지 못했습니다').waitFor();
    const text = await page.locator('#view .msg.err.center').textContent();
    assert.ok(text.startsWith('TOML 해석 실패: '), text);
    assert.equal(await page.locator('#view [data-action="host"]').count(), 0);
    assert.match(await page.locator('#stline').textContent(), /0개 호스트$/);
  } finally {
    await error.context.close();
  }

  const empty = await openPage(browser, { query: 'empty' });
  try {
    const { page } = empty;
    await page.locator('#view .row[data-action="host"]').first().waitFor();
    await go(page, 'logs', '이 날짜의 기록이 없습니다');
    assert.equal(await page.locator('#lbody .tr').count(), 0);
    await go(page, 'jobs', '백그라운드 작업이 없습니다');
    assert.deepEqual(empty.errors, []);
  } finally {
    await empty.context.close();
  }

  for (const [query, line] of [['', '실행 중 · 5개 호스트'], ['off', '꺼짐 · 5개 호스트']]) {
    const opened = await openPage(browser, { query });
    try {
      await opened.page.locator('#view .row[data-action="host"]').first().waitFor();
      assert.equal(await opened.page.locator('#stline').textContent(), line);
      const on = await opened.page.locator('#stline .sdot').evaluate(e => e.classList.contains('on'));
      assert.equal(on, query === '');
    } finally {
      await opened.context.close();
    }
  }
});

test('a change flashes the saved indicator, which fades again', async () => {
  const { page, context, errors } = await openPage(browser);
  try {
    await page.locator('#view .row[data-action="host"]').first().waitFor();
    await go(page, 'behavior', '역방향 터널');
    const saved = page.locator('#saved');
    assert.equal(await saved.evaluate(e => e.classList.contains('show')), false);
    assert.equal(await saved.evaluate(e => getComputedStyle(e).opacity), '0');
    await page.click('[data-action="toggle"][data-key="stealth"]');
    await page.waitForFunction(() => document.getElementById('saved').classList.contains('show'));
    assert.equal(await saved.textContent(), '변경 사항이 저장되었습니다');
    assert.equal(await page.locator('[data-key="stealth"]').getAttribute('aria-checked'), 'false');
    await page.waitForFunction(() => !document.getElementById('saved').classList.contains('show'));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the Linux texts and defaults apply under a Linux platform string', async () => {
  const { page, context } = await openPage(browser);
  try {
    await page.locator('#view .row[data-action="host"]').first().waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.className), 'linux');
    assert.equal(await page.locator('[data-key="이 PC"] .desc').textContent(), '이 PC · bash');
    await page.click('[data-action="host"][data-key="이 PC"]');
    const shells = await page.locator('#view .seg [data-key="shell"]').allTextContents();
    assert.deepEqual(shells, ['bash', 'zsh', 'sh']);
    await page.click('[data-action="back"]');
    await go(page, 'behavior', '역방향 터널');
    const view = await page.locator('#view').textContent();
    assert.ok(view.includes('로그인 시 실행'));
    assert.ok(view.includes('창을 닫아도 알림 영역에 남습니다. 종료는 알림 영역 아이콘 메뉴에서 합니다'));
  } finally {
    await context.close();
  }
});

test('the page title, language and the demo answers to an unknown command', async () => {
  const { page, context } = await openPage(browser);
  try {
    assert.equal(await page.title(), 'Pelsor 설정');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko');
    const message = await page.evaluate(() => window.call('nope.cmd').then(() => 'resolved', e => e.message));
    assert.equal(message, '알 수 없는 명령입니다: nope.cmd');
  } finally {
    await context.close();
  }
});
