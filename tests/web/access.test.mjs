// The page by keyboard and screen reader: the order of Tab, Enter and Space,
// focus rings, Escape in the gear menu, names and roles, and what axe-core
// finds on every screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { bytes, delayed, hang, json } from './fake-api.mjs';
import { scenario } from './harness.mjs';
import { expectText, expectView, until } from './dom.mjs';
import { drainReplay, mainPageReady, settle, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe-core's serious and critical findings on the page as it is now, and
// the texts whose contrast it could not measure (it leaves those "to
// review" rather than failing them). The avatar's letter is the one text it
// cannot measure by design: dark on a light gradient. The page runs on a
// paused fake clock and axe waits on timers of its own, so the clock moves
// while it works.
async function axeFindings(s) {
  const page = s.page;
  await page.evaluate(axeSource);
  const run = page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations', 'incomplete'] });
    const serious = result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    const unmeasured = result.incomplete
      .filter((v) => v.id === 'color-contrast')
      .flatMap((v) => v.nodes.map((n) => ({ target: n.target.join(' '), why: (n.any[0] && n.any[0].data && n.any[0].data.messageKey) || '' })))
      .filter((n) => n.target !== '.acct-avatar' && n.why !== 'bgOverlap')
      .map((n) => `color-contrast not measurable (${n.why}): ${n.target}`);
    return [...serious, ...unmeasured];
  });
  let done = false;
  run.finally(() => (done = true)).catch(() => {});
  while (!done) await s.tick(50, 20);
  return run;
}

// The element that has the keyboard: its id, or its class and text.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.id || `${el.className}:${el.textContent.trim().slice(0, 12)}`;
  });

async function tabOrder(page, steps) {
  const seen = [];
  for (let i = 0; i < steps; i++) {
    await page.keyboard.press('Tab');
    seen.push(await focused(page));
  }
  return seen;
}

test('Tab goes through the controls in the order they are seen, with a visible ring', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  await drainReplay(s);
  // The login view opens with the keyboard in its first field.
  assert.equal(await focused(page), 'inp-username');
  // The sidebar from the top, then the form; the launch button is disabled
  // and the signed-in navigation hidden, so neither takes the keyboard.
  await page.focus('#btn-shop');
  assert.deepEqual(await tabOrder(page, 9), [
    'btn-board',
    'btn-friends',
    'btn-gear',
    'inp-username',
    'inp-password',
    'inp-remember',
    'inp-auto',
    'btn-login',
    'btn-register',
  ]);
  const ring = await page.evaluate(() => {
    document.getElementById('btn-login').focus({ focusVisible: true });
    const style = getComputedStyle(document.activeElement);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
  });
  assert.equal(ring.style, 'solid');
  assert.ok(ring.width >= 2, `focus ring ${ring.width}px`);

  // Space checks a box, Enter signs in.
  await page.focus('#inp-username');
  await page.keyboard.type('kim');
  await page.keyboard.press('Tab');
  await page.keyboard.type('pw');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('#inp-remember'), true);
  await page.focus('#btn-login');
  await page.keyboard.press('Enter');
  await expectView(page, 'home');
  await s.finish();
});

test('Escape closes the gear menu and gives the keyboard back to the gear; rows open by Enter and Space', opts, async (t) => {
  const friends = [
    { id: 1, account_id: 1, username: 'frost', char_name: '서리바람', level: 70, class: 8, online: true, last_seen: 0 },
  ];
  const s = await scenario(t, shared.browser, { routes: { 'v2:friends_list': json({ success: true, friends, received: [], sent: [] }) } });
  const page = s.page;
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s);
  await page.focus('#btn-gear');
  await page.keyboard.press('Enter');
  await until(() => page.getAttribute('#btn-gear', 'aria-expanded'), (v) => v === 'true');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-cache');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('gear-menu').classList.contains('hidden')), true);
  assert.equal(await page.getAttribute('#btn-gear', 'aria-expanded'), 'false');
  assert.equal(await focused(page), 'btn-gear');

  // A friend's row, the friends counter and the account card act as buttons.
  await until(() => page.locator('.friend-row').count(), (n) => n === 1);
  for (const [selector, key] of [['.friend-row', 'Enter'], ['#acct-friends-stat', ' '], ['.acct-hero', 'Enter']]) {
    const role = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      el.focus();
      return [el.getAttribute('role'), el.tabIndex];
    }, selector);
    assert.deepEqual(role, ['button', 0], selector);
    await page.keyboard.press(key);
  }
  await until(() => s.launcher.opened().length, (n) => n === 3);

  // Settings opens with the keyboard in its first field.
  await page.click('#nav-settings');
  await expectView(page, 'settings');
  assert.equal(await focused(page), 'set-username');
  await s.finish();
});

test('names, roles and announcements: the gear, the labels, the live line, the progress bars', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  const names = await page.evaluate(() => ({
    gear: document.getElementById('btn-gear').getAttribute('aria-label'),
    labels: [...document.querySelectorAll('#view-login label')].map((l) => (l.control ? l.control.id : null)),
    live: document.getElementById('sidebar-live').getAttribute('aria-live'),
    lineLive: document.getElementById('sidebar-msg').getAttribute('aria-live'),
    repair: document.getElementById('repair-progress').getAttribute('role'),
  }));
  assert.deepEqual(names, {
    gear: '메뉴',
    labels: ['inp-username', 'inp-password', 'inp-remember', 'inp-auto'],
    live: 'polite',
    lineLive: null,
    repair: 'progressbar',
  });
  // Steps are shown but not announced; outcomes are.
  const announced = await page.evaluate(async () => {
    const ui = await import('/assets/ui.js');
    const live = () => document.getElementById('sidebar-live').textContent;
    const seen = [];
    ui.showSidebarMessage('🔧 자동 복구 중... (1개 교체)', '', { announce: true });
    seen.push(live());
    ui.showSidebarMessage('🔧 Data/a.MPQ (40%)');
    ui.showRepairProgress(40, '🔧 Data/a.MPQ (40%)');
    seen.push(live());
    const bar = document.getElementById('repair-progress');
    seen.push(`${bar.hidden}:${bar.getAttribute('aria-valuenow')}`);
    ui.showRepairProgress(null);
    seen.push(String(bar.hidden));
    ui.showSidebarMessage('게임이 시작되었습니다!', 'ok');
    seen.push(live());
    return seen;
  });
  assert.deepEqual(announced, [
    '🔧 자동 복구 중... (1개 교체)',
    '🔧 자동 복구 중... (1개 교체)',
    'false:40',
    'true',
    '게임이 시작되었습니다!',
  ]);
  await s.finish();
});

const MB = 1024 * 1024;
const updateOffer = (s) =>
  json({
    success: true,
    has_update: true,
    version: '3.6.0',
    notes: '• 안정성 개선',
    download_url: s.fake.url('/update/Quorvane.exe'),
    file_size: 2 * MB,
    file_hash: 'ab'.repeat(32),
  });

test('axe-core finds nothing serious on the login, home and settings views and the open gear menu', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: {
      'v2:get_notices': json({
        success: true,
        notices: [{ id: 1, title: '점검 안내', content: '내용', notice_type: 'critical', created_at: '2025-03-01 10:00:00', url: 'https://example.org/n/1' }],
      }),
      'v2:get_account_info': json({ success: true, points: 1500, unread_mail: 3, last_login: '2025-03-09 21:04:05', account_status: 'active' }),
      'v2:friends_list': json({
        success: true,
        friends: [{ id: 1, account_id: 1, username: 'frost', char_name: '서리바람', level: 70, class: 8, online: true, last_seen: 0 }],
        received: [{ id: 2, account_id: 2, username: 'moon' }],
        sent: [],
      }),
    },
  });
  const page = s.page;
  await mainPageReady(s);
  await drainReplay(s);
  assert.deepEqual(await axeFindings(s), [], 'login view');
  await signIn(s);
  await until(() => page.locator('.friend-row').count(), (n) => n === 1);
  assert.deepEqual(await axeFindings(s), [], 'home view');
  await page.click('#btn-gear');
  assert.deepEqual(await axeFindings(s), [], 'gear menu');
  await page.keyboard.press('Escape');
  await page.click('#nav-settings');
  await expectView(page, 'settings');
  assert.deepEqual(await axeFindings(s), [], 'settings view');
  await s.finish();
});

test('axe-core finds nothing serious on the update screen and its failure; the retry takes the keyboard', opts, async (t) => {
  const s = await scenario(t, shared.browser, { navigate: false });
  s.fake.on('v2:check_quorvane_version', updateOffer(s));
  s.fake.on('/update/Quorvane.exe', bytes(Buffer.alloc(2 * MB, 7), { chunk: 64 * 1024, stallAt: MB }));
  await s.open();
  const page = s.page;
  await expectText(page, '.upd-badge', '필수 업데이트', { timeout: 10000 });
  await until(() => page.getAttribute('#upd-bar', 'aria-valuenow'), (v) => v === '50');
  assert.equal(await page.getAttribute('#upd-bar', 'role'), 'progressbar');
  assert.deepEqual(await axeFindings(s), [], 'update screen');
  await s.screenshot('update-progress');
  // The rest of the file arrives and does not match the offered hash.
  s.fake.releaseStalls();
  await until(() => page.evaluate(() => document.activeElement && document.activeElement.className), (c) => c === 'btn-primary upd-retry', {
    timeout: 20000,
  });
  assert.deepEqual(await axeFindings(s), [], 'update failure');
  await s.screenshot('update-failed');
  await s.finish();
});
