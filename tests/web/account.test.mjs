// The account and friends panel of the home view.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { json } from './fake-api.mjs';
import { scenario } from './harness.mjs';
import { expectText, texts, until } from './dom.mjs';
import { mainPageReady, settle, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

const friend = (fields) => ({ id: 1, account_id: 1, username: 'user', char_name: '', level: 0, class: 0, online: false, last_seen: 0, ...fields });

// The panel as plain data.
const panel = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('account-info');
    const q = (sel) => root.querySelector(sel);
    const t = (sel) => (q(sel) ? q(sel).textContent : null);
    const cls = (sel) => (q(sel) ? [...q(sel).classList].sort() : null);
    return {
      avatar: t('.acct-avatar'),
      name: t('.acct-hero-name'),
      staff: t('.badge-gm'),
      staffClasses: cls('.badge-gm'),
      client: t('.badge-version'),
      clientClasses: cls('.badge-version'),
      attend: t('.acct-attend'),
      attendClasses: cls('.acct-attend'),
      stats: q('.acct-stats') ? [...root.querySelectorAll('.acct-stat')].map((s) => s.textContent) : null,
      icons: [...root.querySelectorAll('.acct-stat-icon')].map((s) => s.textContent),
      mutedStat: t('.acct-stat-muted'),
      loadingStats: [...root.querySelectorAll('.acct-stat-loading')].map((s) => s.textContent),
      friendsStatBadge: document.querySelector('#acct-friends-stat .mail-badge')
        ? document.querySelector('#acct-friends-stat .mail-badge').textContent
        : null,
      lastLogin: t('.acct-last-login'),
      warn: t('.acct-warn-row'),
      friendsTitle: t('.friends-inline-title'),
      note: t('.friends-inline-empty'),
      noteLines: q('.friends-inline-empty') ? q('.friends-inline-empty').innerText.split('\n').filter(Boolean) : null,
      rows: [...root.querySelectorAll('.friend-row')].map((r) => ({
        name: r.querySelector('.friend-name').textContent,
        meta: r.querySelector('.friend-meta').textContent,
        dot: [...r.querySelector('.friend-dot').classList].sort().join(' '),
        char: r.getAttribute('data-char'),
        view: r.querySelector('.friend-profile-btn') && r.querySelector('.friend-profile-btn').textContent,
      })),
    };
  });

// Waits for the second drawing (the one after the three calls).
const drawn = (page, ready) => until(() => panel(page), ready, { timeout: 8000 });

test('panel variants by staff level, account record, attendance and friends', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const nowSec = () => Math.floor(s.now / 1000);
  await mainPageReady(s);
  const cases = [
    {
      name: 'administrator with mail, warning and friends',
      login: { username: 'kim', gmlevel: 3 },
      info: json({ success: true, points: 1234567, unread_mail: 12, last_login: '2025-03-09 23:10:00', account_status: 'banned' }),
      notifications: json({ success: true, items: [{ type: 'mail', count: 12, label: '우편' }] }),
      friends: () =>
        json({
          success: true,
          friends: [
            friend({ username: 'redmoon', char_name: '붉은달', level: 68, class: 1, online: false, last_seen: nowSec() - 5400 }),
            friend({ username: 'frostwind', char_name: '서리바람', level: 70, class: 8, online: true, last_seen: nowSec() }),
            friend({ username: 'wanderer', char_name: '', online: false, last_seen: 0 }),
            friend({ username: 'silverarrow', char_name: '은빛화살', level: 70, class: 6, online: true }),
            // 20:00 UTC is already the next day in Seoul; the UTC date is shown.
            friend({ username: 'dawnstar', char_name: '새벽별', level: 45, class: 5, online: false, last_seen: Date.UTC(2025, 1, 1, 20, 0, 0) / 1000 }),
          ],
          received: [friend({ username: 'a' }), friend({ username: 'b' })],
          sent: [friend({ username: 'c' })],
        }),
      ready: (p) => p.rows.length === 5,
      want: (p) => {
        assert.equal(p.avatar, 'K');
        assert.equal(p.name, 'kim관리자');
        assert.equal(p.staff, '관리자');
        assert.deepEqual(p.staffClasses, ['badge-admin', 'badge-gm']);
        assert.equal(p.client, '2.4.3');
        assert.deepEqual(p.clientClasses, ['badge-ver-tbc', 'badge-version']);
        assert.equal(p.attend, '✓ 출석완료');
        assert.deepEqual(p.attendClasses, ['acct-attend', 'ok']);
        assert.deepEqual(p.icons, ['💰', '✉', '👥']);
        assert.deepEqual(p.stats, ['💰1,234,567', '✉12', '👥2명2']);
        assert.equal(p.friendsStatBadge, '2');
        assert.equal(p.lastLogin, '마지막 접속 2025.03.09');
        assert.equal(p.warn, 'banned');
        assert.equal(p.friendsTitle, '👥 친구');
        assert.equal(p.note, null);
        assert.deepEqual(p.rows, [
          { name: '서리바람', meta: 'Lv.70 마법사 · 접속 중', dot: 'friend-dot on', char: '서리바람', view: '보기' },
          { name: '은빛화살', meta: 'Lv.70  · 접속 중', dot: 'friend-dot on', char: '은빛화살', view: '보기' },
          { name: '붉은달', meta: 'Lv.68 전사 · 1시간 전', dot: 'friend-dot off', char: '붉은달', view: '보기' },
          { name: 'wanderer', meta: '(캐릭터 없음) · 접속 기록 없음', dot: 'friend-dot off', char: 'wanderer', view: '보기' },
          { name: '새벽별', meta: 'Lv.45 사제 · 2025.02.01', dot: 'friend-dot off', char: '새벽별', view: '보기' },
        ]);
      },
    },
    {
      name: 'game master, attendance open, no mail, no friends',
      login: { username: 'park', gmlevel: 1 },
      info: json({ success: true, points: 0, unread_mail: 0, last_login: '', account_status: 'active' }),
      notifications: json({ success: true, items: [{ type: 'attendance', count: 1, label: '출석 체크' }] }),
      friends: () => json({ success: true, friends: [], received: [] }),
      ready: (p) => p.note !== null && p.note.startsWith('아직'),
      want: (p) => {
        assert.equal(p.name, 'parkGM');
        assert.deepEqual(p.staffClasses, ['badge-gm']);
        assert.equal(p.attend, '📅 출석미완료');
        assert.deepEqual(p.attendClasses, ['acct-attend', 'no']);
        assert.deepEqual(p.stats, ['💰0', '✉없음', '👥0명']);
        assert.equal(p.mutedStat, '없음');
        assert.equal(p.friendsStatBadge, null);
        assert.equal(p.lastLogin, null);
        assert.equal(p.warn, null);
        assert.deepEqual(p.noteLines, ['아직 친구가 없습니다.', '웹에서 친구를 추가해보세요.']);
        assert.deepEqual(p.rows, []);
      },
    },
    {
      name: 'friends call fails: counter and list keep waiting',
      login: { username: 'choi', gmlevel: 0 },
      info: json({ success: true, points: 5, unread_mail: 1, last_login: '2025-01-05 00:00:01', account_status: '' }),
      notifications: json({ success: false }),
      friends: () => json({ success: false, message: 'denied' }),
      ready: (p) => p.stats !== null,
      want: (p) => {
        assert.equal(p.staff, null);
        assert.equal(p.attend, null);
        assert.deepEqual(p.stats, ['💰5', '✉1', '👥…']);
        assert.deepEqual(p.loadingStats, ['…']);
        assert.equal(p.lastLogin, '마지막 접속 2025.01.05');
        assert.equal(p.warn, null);
        assert.equal(p.note, '불러오는 중...');
      },
    },
    {
      name: 'account record refused: no counters, no rows of it',
      login: { username: 'lee', gmlevel: 0 },
      info: json({ success: false, points: 99, last_login: '2025-01-01 00:00:00', account_status: 'banned' }),
      notifications: json({ success: true, items: [] }),
      friends: () => json({ success: true, friends: [friend({ username: 'x', char_name: 'X캐릭', level: 1, class: 11, online: true })] }),
      ready: (p) => p.rows.length === 1,
      want: (p) => {
        assert.equal(p.avatar, 'L');
        assert.equal(p.stats, null);
        assert.equal(p.lastLogin, null);
        assert.equal(p.warn, null);
        assert.equal(p.attend, '✓ 출석완료');
        assert.deepEqual(p.rows.map((r) => r.meta), ['Lv.1 드루이드 · 접속 중']);
      },
    },
  ];
  for (const c of cases) {
    s.fake.on('auth:login', json({ success: true, account_id: 5, session_token: 'tok', ...c.login }));
    s.fake.on('v2:get_account_info', c.info);
    s.fake.on('v2:get_notifications', c.notifications);
    s.fake.on('v2:friends_list', c.friends());
    const before = s.fake.called('v2:friends_list').length;
    await signIn(s, { user: c.login.username });
    await s.fake.waitFor('v2:friends_list', before + 1);
    // The second drawing, after all three calls.
    await drawn(s.page, c.ready);
    await settle(300);
    try {
      c.want(await panel(s.page));
    } catch (e) {
      e.message = `${c.name}: ${e.message}`;
      throw e;
    }
    await s.page.click('#btn-gear');
    await s.page.click('#btn-logout');
    await until(() => s.page.evaluate(() => document.querySelector('.view.active').id), (v) => v === 'view-login');
  }
  await s.finish();
});

test('panel entries open the site: account page, friends page, character profiles', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: {
      'v2:friends_list': json({
        success: true,
        friends: [
          friend({ username: 'wanderer', char_name: '', online: false }),
          friend({ username: 'frostwind', char_name: '서리 바람', level: 70, class: 8, online: true }),
        ],
        received: [],
      }),
    },
  });
  await mainPageReady(s);
  await signIn(s);
  await expectText(s.page, '.friend-row .friend-name', '서리 바람');
  const site = `http://127.0.0.1:${s.fake.port}/ashveil`;
  const clicks = [
    ['.acct-hero', `${site}/login.php`],
    ['#acct-friends-stat', `${site}/friends.php`],
    ['.friend-row[data-char="서리 바람"]', `${site}/character.php?name=%EC%84%9C%EB%A6%AC+%EB%B0%94%EB%9E%8C`],
    ['.friend-row[data-char="wanderer"]', `${site}/character.php?name=wanderer`],
  ];
  const want = [];
  for (const [selector, url] of clicks) {
    await s.page.click(selector);
    want.push(url);
    const opened = await until(() => s.launcher.opened(), (o) => o.length >= want.length);
    assert.deepEqual(opened, want, selector);
  }
  await s.finish();
});

test('before the answers arrive the panel shows the name and waits', opts, async (t) => {
  const s = await scenario(t, shared.browser, { game: 'none' });
  await mainPageReady(s);
  s.fake.on('v2:friends_list', { kind: 'hang' });
  await signIn(s, { user: 'jung' });
  const p = await drawn(s.page, (x) => x.name !== null);
  assert.equal(p.avatar, 'J');
  assert.equal(p.client, null, 'no client badge without a known client');
  assert.equal(p.attend, null);
  assert.equal(p.stats, null);
  assert.equal(p.note, '불러오는 중...');
  assert.deepEqual(await texts(s.page, '.friends-inline-title'), ['👥 친구']);
  await s.finish();
});
