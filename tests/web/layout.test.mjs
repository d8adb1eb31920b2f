// The page's boxes at 1150 × 650: lists scroll inside the home view, server
// texts of every length stay inside their boxes, at every device scale.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { hang, json } from './fake-api.mjs';
import { scenario } from './harness.mjs';
import { expectText, expectView, until } from './dom.mjs';
import { drainReplay, mainPageReady, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

const notice = (id, fields) => ({
  id,
  title: `공지 ${id}`,
  content: '서버 점검과 이벤트 안내입니다. '.repeat(6),
  notice_type: id === 1 ? 'critical' : 'normal',
  created_at: '2025-03-01 10:00:00',
  author_name: '운영팀',
  url: id % 3 === 0 ? `https://example.org/notice/${id}` : '',
  ...fields,
});
const friend = (i, fields) => ({
  id: i,
  account_id: i,
  username: `user${i}`,
  char_name: `친구${i}`,
  level: 70,
  class: 1 + (i % 9),
  online: i % 2 === 0,
  last_seen: 0,
  ...fields,
});

function homeRoutes({ notices, friends, received = [], name = 'kim', account = {} }) {
  return {
    'v2:get_notices': json({ success: true, notices }),
    'v2:friends_list': json({ success: true, friends, received, sent: [] }),
    'v2:get_account_info': json({
      success: true,
      points: 1500,
      unread_mail: 0,
      last_login: '2025-03-09 21:04:05',
      account_status: 'active',
      ...account,
    }),
    'auth:login': json({ success: true, message: 'ok', account_id: 7, username: name, session_token: 'tok', gmlevel: 3 }),
  };
}

// Every listed element against its container: sticking out of it (beyond
// half a pixel), or overlapping the element named as its neighbour. Returns
// the faults as text, with what was measured.
function boxFaults(page, checks) {
  return page.evaluate((list) => {
    const faults = [];
    const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const fmt = (r) => `${r.left.toFixed(1)},${r.top.toFixed(1)} ${r.width.toFixed(1)}×${r.height.toFixed(1)}`;
    for (const { selector, within, beside } of list) {
      for (const el of document.querySelectorAll(selector)) {
        if (!el.getClientRects().length) continue;
        const box = el.getBoundingClientRect();
        const container = el.closest(within);
        if (!container) {
          faults.push(`${selector}: no ${within} around it`);
          continue;
        }
        const room = container.getBoundingClientRect();
        // In a list that scrolls, rows below the fold are in place: only
        // their sides must stay inside.
        const scrolls = ['auto', 'scroll'].includes(getComputedStyle(container).overflowY);
        const vertical = scrolls ? { top: box.top, bottom: box.bottom } : room;
        if (!inside(box, { left: room.left, right: room.right, top: vertical.top, bottom: vertical.bottom })) faults.push(`${selector} ${fmt(box)} outside ${within} ${fmt(room)}`);
        // Text cut without an ellipsis is text lost.
        const style = getComputedStyle(el);
        if (el.scrollWidth > el.clientWidth + 1 && style.overflowX === 'hidden' && style.textOverflow !== 'ellipsis') {
          faults.push(`${selector} cut without an ellipsis`);
        }
        if (beside) {
          const next = el.parentElement && el.parentElement.querySelector(beside);
          if (next && next.getClientRects().length && overlap(box, next.getBoundingClientRect())) {
            faults.push(`${selector} ${fmt(box)} overlaps ${beside} ${fmt(next.getBoundingClientRect())}`);
          }
        }
      }
    }
    // The frame itself never scrolls or grows past the window.
    for (const sel of ['.sidebar', '.content', '.app']) {
      const el = document.querySelector(sel);
      if (el && el.scrollHeight > el.clientHeight + 1) faults.push(`${sel} overflows: ${el.scrollHeight} > ${el.clientHeight}`);
      if (el && el.scrollWidth > el.clientWidth + 1) faults.push(`${sel} is wider than its box: ${el.scrollWidth} > ${el.clientWidth}`);
    }
    return faults;
  }, checks);
}

const homeChecks = [
  { selector: '.notice-title', within: '.notice-header', beside: '.notice-meta' },
  { selector: '.notice-meta', within: '.notice-header' },
  { selector: '.notice-preview', within: '.notice-item' },
  { selector: '.notice-item', within: '.notices-list' },
  { selector: '.acct-name', within: '.acct-hero-body' },
  { selector: '.acct-hero-badges > *', within: '.acct-hero-body' },
  { selector: '.acct-stat > *', within: '.acct-stat' },
  { selector: '.acct-stat', within: '.acct-stats' },
  { selector: '.acct-warn-row', within: '.account-panel' },
  { selector: '.friend-name', within: '.friend-info' },
  { selector: '.friend-meta', within: '.friend-info' },
  { selector: '.friend-info', within: '.friend-row', beside: '.friend-profile-btn' },
  { selector: '.sw-status', within: '.server-widget' },
  { selector: '.sw-players', within: '.server-widget' },
  { selector: '#sidebar-msg', within: '.sidebar' },
  { selector: '.account-panel', within: '.content' },
  { selector: '.news-panel', within: '.content' },
];

test('the home view fills the content area; the notices and friends lists scroll inside it', opts, async (t) => {
  const notices = Array.from({ length: 10 }, (_, i) => notice(10 - i));
  const friends = Array.from({ length: 40 }, (_, i) => friend(i + 1));
  const s = await scenario(t, shared.browser, { routes: homeRoutes({ notices, friends }) });
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s);
  const page = s.page;
  await until(
    () => page.evaluate(() => [document.querySelectorAll('.notice-item').length, document.querySelectorAll('.friend-row').length]),
    ([n, f]) => n === 10 && f === 40,
  );
  const measure = () =>
    page.evaluate(() => {
      const q = (sel) => document.querySelector(sel);
      const rect = (sel) => q(sel).getBoundingClientRect();
      const scrolls = (sel) => ({ scroll: q(sel).scrollHeight, client: q(sel).clientHeight });
      return {
        content: scrolls('.content'),
        view: rect('#view-home').height,
        panel: rect('.account-panel').height,
        notices: scrolls('#notices-list'),
        friends: scrolls('.friends-inline-list'),
        newsTitle: rect('.news-panel .panel-title').top,
        friendsTitle: rect('.friends-inline-title').top,
        hero: rect('.acct-hero').top,
      };
    });
  const before = await measure();
  assert.equal(before.content.scroll, before.content.client, 'the content area does not scroll');
  assert.equal(Math.round(before.view), 650, 'the home view is as high as the window');
  assert.ok(before.panel <= 650 - 48, `the account panel stays inside the view: ${before.panel}`);
  assert.ok(before.notices.scroll > before.notices.client, 'the notices list scrolls');
  assert.ok(before.friends.scroll > before.friends.client, 'the friends list scrolls');
  assert.deepEqual(await boxFaults(page, homeChecks), []);
  await s.screenshot('home-10-notices-40-friends');

  // Scrolling a list moves its rows, never the titles or the account card.
  await page.evaluate(() => {
    document.getElementById('notices-list').scrollTop = 10000;
    document.querySelector('.friends-inline-list').scrollTop = 10000;
  });
  const after = await measure();
  for (const key of ['newsTitle', 'friendsTitle', 'hero']) assert.equal(after[key], before[key], `${key} stays put`);
  await s.screenshot('home-lists-scrolled');
  await s.finish();
});

// Server texts of every length and kind, one home view each.
const longWord = 'W'.repeat(300);
const textCases = [
  { name: 'empty', text: '' },
  { name: 'one character', text: '가' },
  { name: '500 characters', text: '긴 공지 제목과 이름 '.repeat(45).slice(0, 500) },
  { name: 'one long word', text: longWord },
  { name: 'emoji', text: '🎉🔥⚔️🛡️👑'.repeat(20) },
  { name: 'right to left', text: 'مرحبا بكم في الخادم '.repeat(10) },
];

test('server texts of every length stay inside their boxes, large counters too', opts, async (t) => {
  for (const c of textCases) {
    await t.test(c.name, async (tt) => {
      const name = c.text || 'kim';
      const notices = [notice(1, { title: c.text, content: c.text }), notice(2, { title: c.text })];
      // 120 of 200 friends online, 100 requests, 999 letters, 1,234,567 points.
      const friends = Array.from({ length: 200 }, (_, i) =>
        friend(i + 1, { char_name: i % 2 ? c.text : '', username: c.text || `u${i}`, online: i < 120 }),
      );
      const received = Array.from({ length: 100 }, (_, i) => friend(1000 + i));
      const s = await scenario(tt, shared.browser, {
        routes: homeRoutes({
          notices,
          friends,
          received,
          name,
          account: { points: 1234567, unread_mail: 999, account_status: c.text || 'banned' },
        }),
      });
      await mainPageReady(s);
      await drainReplay(s);
      await signIn(s, { user: name });
      const page = s.page;
      await until(() => page.evaluate(() => document.querySelectorAll('.friend-row').length), (n) => n === 200);
      await until(() => page.evaluate(() => document.querySelectorAll('.acct-stat-val').length), (n) => n === 2);
      // A long failure text in the message line, as a failed operation shows it.
      await page.evaluate(async (message) => {
        const ui = await import('/assets/ui.js');
        ui.showSidebarMessage(message, 'err');
      }, `검사/복구 오류: 파일 다운로드 실패 Data/patch-3.MPQ: ${c.text || 'x'.repeat(150)}`);
      assert.deepEqual(await boxFaults(page, homeChecks), []);
      const friendsRoom = await page.evaluate(() => document.querySelector('.friends-inline-list').clientHeight);
      assert.ok(friendsRoom >= 150, `the friends list keeps its room: ${friendsRoom}px`);
      const line = await page.evaluate(() => {
        const el = document.getElementById('sidebar-msg');
        return { title: el.title, text: el.textContent, scrolls: getComputedStyle(el).overflowY };
      });
      assert.equal(line.title, line.text, 'the whole message on hover');
      assert.equal(line.scrolls, 'auto', 'the rest of a long message by scrolling');
      await s.screenshot(`texts-${c.name.replace(/\s+/g, '-')}`);
      await s.finish();
    });
  }
});

const MB = 1024 * 1024;

test('the whole-run line of a repair and the update screen\'s speed stay inside their boxes', opts, async (t) => {
  // The longest texts they can take, and a folder warning above them.
  await t.test('sidebar during a repair, signed in', async (tt) => {
    const notices = Array.from({ length: 10 }, (_, i) => notice(10 - i));
    const s = await scenario(tt, shared.browser, {
      navigate: false,
      folderMode: 0o777,
      scriptedEvents: ['repair:progress', 'repair:overall'],
      routes: homeRoutes({ notices, friends: [] }),
    });
    s.defaultManifest.files.push(s.fake.serveFile('Data/patch-koKR-3.MPQ', 'p', { stallAt: 0 }));
    await s.open();
    await mainPageReady(s);
    // Signed in while the repair runs: the main navigation takes its room too.
    await signIn(s);
    await s.emit(
      ['repair:overall', { files_done: 12345, files_total: 23456, bytes_done: 10 * MB, bytes_total: 20 * MB, bytes_per_second: 1023 * 1024, seconds_left: 3000 }],
      ['repair:progress', { downloaded: 99, total: 100, file: 'Interface/AddOns/VeryLongAddonName/Libs/LibDataBroker-1.1/LibDataBroker-1.1.lua' }],
    );
    await expectText(s.page, '#repair-overall-text', '12345/23456 파일 · 1023 KB/s · 약 50분 남음');
    const checks = [
      ...homeChecks,
      { selector: '.sidebar-launch', within: '.sidebar' },
      { selector: '#repair-overall', within: '.sidebar-launch', beside: '#sidebar-msg' },
      { selector: '#repair-overall > *', within: '#repair-overall' },
    ];
    assert.deepEqual(await boxFaults(s.page, checks), []);
    const heights = await s.page.evaluate(() => ['repair-overall-text', 'sidebar-msg'].map((id) => document.getElementById(id).clientHeight));
    assert.ok(heights.every((h) => h >= 15), `the line and the file line keep a line each: ${heights}`);
    await s.screenshot('home-repair-overall');
    await s.finish();
  });
  await t.test('update screen', async (tt) => {
    const s = await scenario(tt, shared.browser, { navigate: false, scriptedEvents: ['update:progress'] });
    s.fake.on(
      'v2:check_quorvane_version',
      json({ success: true, has_update: true, version: '3.6.0', notes: '• 안정성 개선', download_url: s.fake.url('/update/Quorvane.exe'), file_hash: '' }),
    );
    s.fake.on('/update/Quorvane.exe', hang());
    await s.open();
    await expectText(s.page, '.upd-badge', '필수 업데이트', { timeout: 10000 });
    await s.emit(['update:progress', { downloaded: 1023.9 * MB, total: -1, bytes_per_second: 1023 * 1024, seconds_left: 3000 }]);
    await expectText(s.page, '#upd-rate', '1023 KB/s · 약 50분 남음');
    const checks = [
      { selector: '.update-box', within: '.update-screen' },
      { selector: '.upd-progress-row', within: '.upd-progress-wrap' },
      { selector: '#upd-label', within: '.upd-progress-row', beside: '#upd-rate' },
      { selector: '#upd-rate', within: '.upd-progress-row' },
    ];
    assert.deepEqual(await boxFaults(s.page, checks), []);
    await s.screenshot('update-speed-longest');
    await s.finish();
  });
});

test('at device scales 1.25, 1.5 and 2 nothing sticks out or overlaps', opts, async (t) => {
  for (const scale of [1.25, 1.5, 2]) {
    await t.test(`scale ${scale}`, async (tt) => {
      const notices = Array.from({ length: 10 }, (_, i) => notice(10 - i, { title: `공지 제목 ${'가나다라'.repeat(i)}` }));
      const friends = Array.from({ length: 40 }, (_, i) => friend(i + 1));
      const s = await scenario(tt, shared.browser, { scale, routes: homeRoutes({ notices, friends }) });
      await mainPageReady(s);
      assert.deepEqual(await boxFaults(s.page, homeChecks), [], 'login view');
      await s.screenshot(`scale-${scale}-login`);
      await drainReplay(s);
      await signIn(s);
      await until(() => s.page.evaluate(() => document.querySelectorAll('.friend-row').length), (n) => n === 40);
      assert.deepEqual(await boxFaults(s.page, homeChecks), [], 'home view');
      await s.screenshot(`scale-${scale}-home`);
      await s.page.click('#nav-settings');
      await expectView(s.page, 'settings');
      assert.deepEqual(await boxFaults(s.page, homeChecks), [], 'settings view');
      await s.screenshot(`scale-${scale}-settings`);
      await s.finish();
    });
  }
});
