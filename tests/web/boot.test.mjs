// Start-up: the main page with the login view, or only the forced-update screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bytes, delayed, hang, json } from './fake-api.mjs';
import { scenario, LAUNCHER_VERSION } from './harness.mjs';
import { expectButton, expectClasses, expectMissing, expectText, expectView, expectVisible, look, texts, until } from './dom.mjs';
import { drainReplay, mainPageReady, settle, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

test('start-up without an update shows the login view and fills the status widget', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    // A saved folder elsewhere must not be used: the game folder is the launcher's own.
    settings: { game_path: '/nowhere/else', username: 'kim', account_id: 0, auto_login: false, remember_me: true, session_token: '' },
    routes: { 'v2:server_status': delayed(1500, json({ success: true, status: 'online', online: true, maintenance: false, online_players: 42 })) },
  });
  const page = s.page;
  await mainPageReady(s);
  assert.equal(await page.title(), 'Quorvane');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko');
  // The key reached the runtime only: out of the address bar and the page,
  // never a cookie.
  assert.equal(new URL(page.url()).search, '');
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.equal(await page.evaluate(() => document.querySelector('meta[name="quorvane-key"]')), null);

  // Until the first answer the widget waits.
  await expectText(page, '#sw-status', '연결 중...');
  await expectText(page, '#sw-players', '');
  await expectClasses(page, '#sw-dot', ['sw-dot']);

  await expectText(page, '.logo-server-name', 'Ashveil');
  await expectText(page, '.version', `v${LAUNCHER_VERSION}`);
  assert.equal(await page.getAttribute('.logo-img', 'alt'), 'Ashveil');
  assert.deepEqual(await texts(page, '.nav-links .nav-btn'), ['🛒 포인트샵', '📋 공지사항', '👥 친구']);
  assert.deepEqual(await texts(page, '#main-nav .nav-btn'), ['🏠 홈', '⚙ 설정']);
  await expectClasses(page, '#main-nav', ['nav', 'hidden']);
  await expectClasses(page, '#btn-logout', ['gear-item', 'gear-logout', 'hidden']);
  await expectClasses(page, '#gear-menu', ['gear-menu', 'hidden']);
  await expectButton(page, '#btn-launch', { text: '▶ 게임 시작', disabled: true, classes: ['btn-launch-side'] });
  await expectText(page, '#btn-gear', '⚙');

  // The login view and its prefill from the remembered name.
  await expectText(page, '#view-login h1', '서버 로그인');
  await expectText(page, '#view-login .sub', 'Ashveil 서버에 오신걸 환영합니다');
  assert.equal(await page.getAttribute('#inp-username', 'placeholder'), '게임 아이디');
  assert.equal(await page.getAttribute('#inp-password', 'placeholder'), '비밀번호');
  assert.equal(await page.getAttribute('#inp-password', 'type'), 'password');
  // The form is filled once the start-up's folder check has answered.
  assert.equal(await until(() => page.inputValue('#inp-username'), (v) => v === 'kim'), 'kim');
  assert.equal(await page.isChecked('#inp-remember'), true);
  assert.equal(await page.isChecked('#inp-auto'), false);
  await expectText(page, '#btn-login', '로그인');
  await expectClasses(page, '#login-msg', ['msg']);
  await expectText(page, '#btn-register', '가입하기');

  await expectText(page, '#sw-status', '서버 온라인', { timeout: 5000 });
  await expectText(page, '#sw-players', '접속 중 42명');
  await expectClasses(page, '#sw-dot', ['sw-dot', 'online']);

  // The version check asked for this launcher's version; the check ran on the launcher's folder.
  const checks = s.fake.called('v2:check_quorvane_version');
  assert.equal(checks.length, 1);
  assert.equal(checks[0].query.version, LAUNCHER_VERSION);
  const lists = await s.fake.waitFor('files');
  assert.equal(lists[0].query.client_type, 'tbc');
  assert.ok(s.launcher.log().includes(`경로 검증 성공: ${s.game} (type=tbc)`), 'the launcher folder was validated');
  assert.equal(s.fake.called('auth:login').length, 0);
  await drainReplay(s);
  await expectClasses(page, '#folder-warning', ['sidebar-msg', 'warn', 'hidden']);
  await s.screenshot('boot');

  // Status every 30 s, update check every 5 min, from start-up on (signed out too).
  s.fake.on('v2:server_status', json({ success: true, online: true, online_players: 43 }));
  await s.tick(30000);
  await s.fake.waitFor('v2:server_status', 2);
  await expectText(page, '#sw-players', '접속 중 43명');
  await s.tick(300000 - s.elapsed());
  await s.fake.waitFor('v2:check_quorvane_version', 2);
  await s.fake.waitFor('v2:server_status', 11);
  await settle();
  assert.equal(s.fake.called('v2:server_status').length, 11);
  assert.equal(s.fake.called('v2:check_quorvane_version').length, 2);
  await s.finish();
});

test('a launcher folder that others can change is told at start, on a line of its own that stays', opts, async (t) => {
  const s = await scenario(t, shared.browser, { folderMode: 0o777 });
  const page = s.page;
  await mainPageReady(s);
  const said = `다른 사용자가 런처 폴더를 바꿀 수 있습니다: ${s.game} (그룹이 쓸 수 있음, 모든 사용자가 쓸 수 있음).`;
  const warning = await until(() => look(page, '#folder-warning'), (l) => l.exists && l.text.startsWith(said));
  assert.ok(warning.text.startsWith(said), warning.text);
  assert.ok(warning.text.includes(`chmod go-w '${s.game}'`), warning.text);
  await expectClasses(page, '#folder-warning', ['sidebar-msg', 'warn']);
  assert.ok(s.launcher.log().includes(`[WARN]  ${said}`), 'the warning is in the log');
  // The message line goes on with the replay; the warning stays.
  await drainReplay(s);
  await s.tick(6000);
  await expectClasses(page, '#folder-warning', ['sidebar-msg', 'warn']);
  await s.finish();
});

const MB = 1024 * 1024;
// The fill's drawn width as a fraction of its track.
const fillWidth = (page) =>
  page.evaluate(() => {
    const fill = document.getElementById('upd-fill');
    return fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width;
  });
const updateOffer = (s, extra = {}) =>
  json({
    success: true,
    has_update: true,
    version: '3.6.0',
    notes: '• 첫째 줄\n• <b>둘째</b> & "셋째"',
    download_url: s.fake.url('/update/Quorvane.exe'),
    file_size: 3 * MB,
    file_hash: 'ab'.repeat(32),
    ...extra,
  });

// Only the update screen: no sidebar, no status call, no sign-in attempt.
async function expectOnlyUpdateScreen(s) {
  const page = s.page;
  await expectText(page, '.update-screen .upd-badge', '필수 업데이트', { timeout: 10000 });
  await expectMissing(page, '.sidebar');
  await expectMissing(page, '#sidebar-msg');
  await expectMissing(page, '#view-login');
  assert.equal(await page.evaluate(() => document.getElementById('root').children.length), 1, 'root holds only the update screen');
}

test('while the start-up update check runs, the logo and a neutral line show', opts, async (t) => {
  const s = await scenario(t, shared.browser, { navigate: false });
  s.fake.on('v2:check_quorvane_version', delayed(2500, json({ success: true, has_update: false, version: LAUNCHER_VERSION })));
  await s.open();
  const page = s.page;
  await expectText(page, '.sidebar .sidebar-msg', '서버 확인 중...');
  const logo = await until(
    () => page.evaluate(() => {
      const img = document.querySelector('.sidebar .logo-img');
      return img ? img.complete && img.naturalWidth > 0 : null;
    }),
    (shown) => shown === true,
  );
  assert.equal(logo, true, 'the logo is drawn');
  assert.equal(await page.locator('#view-login').count(), 0, 'the main page waits for the check');
  await s.screenshot('start-checking');
  await mainPageReady(s);
  await s.finish();
});

test('a status refresh under way when the update screen appears signs nobody out', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s, { remember: true, auto: true });
  const offline = json({ success: true, status: 'offline', online: false, maintenance: false, online_players: 0 });
  // Online until just before the refresh at 270 s, which fails: one failure
  // counted. The refreshes the clock jumps over answer first.
  await s.tick(269500 - s.elapsed(), 1500);
  s.fake.on('v2:server_status', offline);
  await s.tick(1000);
  await expectText(s.page, '#sw-status', '서버 오프라인');
  // The refresh at 300 s fails too, but answers only after the update check
  // of the same moment has replaced the page.
  s.fake.on('v2:server_status', delayed(1500, offline));
  s.fake.on('v2:check_quorvane_version', updateOffer(s));
  s.fake.on('/update/Quorvane.exe', hang());
  const calls = s.fake.called('v2:server_status').length;
  await s.tick(300500 - s.elapsed(), 0);
  await s.fake.waitFor('v2:server_status', calls + 1);
  await expectOnlyUpdateScreen(s);
  await settle(2500);
  assert.equal(s.fake.called('auth:logout').length, 0, 'no sign-out behind the update screen');
  assert.equal(s.launcher.settings().session_token !== '', true, 'the saved session stays');
  await s.finish();
});

test('an update at start-up shows only the forced-update screen with its progress', opts, async (t) => {
  const payload = Buffer.alloc(3 * MB, 7);
  const s = await scenario(t, shared.browser, {
    settings: { game_path: '', username: 'kim', account_id: 5, auto_login: true, remember_me: true, session_token: 'tok-saved' },
    navigate: false,
  });
  s.fake.on('v2:check_quorvane_version', updateOffer(s));
  // Headers come late, then half the file, then a pause.
  s.fake.on('/update/Quorvane.exe', delayed(1500, bytes(payload, { chunk: 64 * 1024, stallAt: 1.5 * MB })));
  await s.open();
  const page = s.page;
  await expectOnlyUpdateScreen(s);
  await expectText(page, '.logo-icon', '⚔');
  await expectText(page, '.logo-text', 'Quorvane');
  await expectText(page, '.upd-ver', `v${LAUNCHER_VERSION} → v3.6.0`);
  await expectText(page, '.upd-ver strong', 'v3.6.0');
  // Notes: escaped, line feeds as line breaks.
  await expectText(page, '.upd-notes', '• 첫째 줄• <b>둘째</b> & "셋째"');
  assert.equal(await page.locator('.upd-notes br').count(), 1);
  assert.equal(await page.locator('.upd-notes b').count(), 0);
  await expectText(page, '#upd-label', '다운로드 준비 중...');
  await expectText(page, '#upd-status', '서버에서 최신 버전을 다운로드하고 있습니다...');
  assert.equal(await fillWidth(page), 0);

  await expectText(page, '#upd-label', '1.5 MB / 3.0 MB (50%)', { timeout: 10000 });
  // Half of the track (the width is eased, so wait for it to settle).
  const half = await until(() => fillWidth(page), (w) => Math.abs(w - 0.5) < 0.01);
  assert.ok(Math.abs(half - 0.5) < 0.01, `fill at ${half} of the track`);
  await s.screenshot('update');

  // Nothing of the main page starts, not even with time passing.
  await s.tick(60000);
  assert.equal(s.fake.called('v2:server_status').length, 0, 'no status refresh');
  assert.equal(s.fake.called('v2:get_account_info').length, 0, 'no session restore');
  assert.equal(s.fake.called('files').length, 0, 'no integrity check');

  // The rest arrives; the hash does not match.
  s.fake.releaseStalls();
  await expectText(page, '#upd-status', /^업데이트 실패: /, { timeout: 15000 });
  await expectText(page, '#upd-status', '업데이트 실패: 파일 무결성 오류: 해시 불일치다시 시도');
  await expectText(page, '#upd-label', '업데이트 실패');
  await expectText(page, '#upd-status button.btn-primary', '다시 시도');

  // Retry reloads the page, which checks again and downloads from the start.
  s.fake.on('/update/Quorvane.exe', hang());
  await page.click('#upd-status button');
  await s.fake.waitFor('/update/Quorvane.exe', 2);
  await expectOnlyUpdateScreen(s);
  await expectText(page, '#upd-label', '다운로드 준비 중...');
  assert.equal(s.fake.called('v2:check_quorvane_version').length, 2);
  assert.equal(s.fake.called('v2:server_status').length, 0);
  await s.finish();
});

test('the update screen shows speed and time left beside the size; an older backend shows none', opts, async (t) => {
  // The launcher's own progress events are withheld: the page sees only these.
  const s = await scenario(t, shared.browser, { navigate: false, scriptedEvents: ['update:progress'] });
  s.fake.on('v2:check_quorvane_version', updateOffer(s));
  // Held at half until released; then the hash does not match.
  s.fake.on('/update/Quorvane.exe', bytes(Buffer.alloc(3 * MB, 7), { chunk: 64 * 1024, stallAt: 1.5 * MB }));
  await s.open();
  const page = s.page;
  await expectOnlyUpdateScreen(s);
  await expectVisible(page, '#upd-rate', false);
  const steps = [
    [{ downloaded: 1.5 * MB, total: 3 * MB, bytes_per_second: 4.2 * MB, seconds_left: 125 }, '1.5 MB / 3.0 MB (50%)', '4.2 MB/s · 약 2분 남음'],
    [{ downloaded: 2 * MB, total: 3 * MB, bytes_per_second: 300 * 1024, seconds_left: 3.4 }, '2.0 MB / 3.0 MB (67%)', '300 KB/s · 약 3초 남음'],
    [{ downloaded: 2.5 * MB, total: -1, bytes_per_second: MB, seconds_left: null }, '2.5 MB / 알 수 없음 (0%)', '1.0 MB/s'],
    // A backend without the two keys.
    [{ downloaded: 2.6 * MB, total: 3 * MB }, '2.6 MB / 3.0 MB (87%)', ''],
  ];
  for (const [event, label, rate] of steps) {
    await s.emit(['update:progress', event]);
    await expectText(page, '#upd-label', label);
    await expectText(page, '#upd-rate', rate);
    await expectVisible(page, '#upd-rate', rate !== '');
  }
  await s.emit(['update:progress', steps[0][0]]);
  await expectText(page, '#upd-rate', steps[0][2]);
  await s.screenshot('update-speed');
  // A failure leaves no speed behind.
  s.fake.releaseStalls();
  await expectText(page, '#upd-label', '업데이트 실패', { timeout: 15000 });
  await expectText(page, '#upd-rate', '');
  await expectVisible(page, '#upd-rate', false);
  await s.finish();
});

test('update failures show their error text and a retry button', opts, async (t) => {
  const cases = [
    { name: 'server answers 404', reply: (s) => json({ message: 'gone' }, 404), error: '서버 오류: HTTP 404', hash: null },
    {
      name: 'offer without a hash',
      reply: () => bytes(Buffer.from('new launcher')),
      error: '파일 무결성 오류: 해시 불일치',
      hash: '',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const s = await scenario(tt, shared.browser, { navigate: false });
      const extra = c.hash === null ? {} : { file_hash: c.hash };
      s.fake.on('v2:check_quorvane_version', updateOffer(s, extra));
      s.fake.on('/update/Quorvane.exe', c.reply(s));
      await s.open();
      await expectOnlyUpdateScreen(s);
      await expectText(s.page, '#upd-status', `업데이트 실패: ${c.error}다시 시도`, { timeout: 15000 });
      await expectText(s.page, '#upd-label', '업데이트 실패');
      await s.finish();
    });
  }
});

test('a download of unknown length shows 0 % and the received size', opts, async (t) => {
  const s = await scenario(t, shared.browser, { navigate: false });
  s.fake.on('v2:check_quorvane_version', updateOffer(s));
  s.fake.on('/update/Quorvane.exe', bytes(Buffer.alloc(3 * MB, 1), { chunk: 64 * 1024, stallAt: 1.5 * MB, noLength: true }));
  await s.open();
  await expectOnlyUpdateScreen(s);
  const label = await until(
    () => look(s.page, '#upd-label'),
    (l) => l.exists && l.text.startsWith('1.5 MB / '),
    { timeout: 10000 },
  );
  assert.ok(label.text.startsWith('1.5 MB / '), `label ${JSON.stringify(label.text)}`);
  assert.ok(label.text.endsWith('(0%)'), `label ${JSON.stringify(label.text)}`);
  assert.equal(await fillWidth(s.page), 0);
  await s.finish();
});

test('an update found by the periodic check replaces the signed-in page and stops the refreshes', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s);
  // Just before the five-minute check.
  await s.tick(299000 - s.elapsed());
  const statusBefore = 1 + Math.floor(s.elapsed() / 30000);
  await s.fake.waitFor('v2:server_status', statusBefore);
  assert.equal(s.fake.called('v2:check_quorvane_version').length, 1);

  s.fake.on('v2:check_quorvane_version', updateOffer(s));
  s.fake.on('/update/Quorvane.exe', hang());
  await s.tick(1000);
  await expectOnlyUpdateScreen(s);
  await s.fake.waitFor('/update/Quorvane.exe');
  const statusCalls = s.fake.called('v2:server_status').length;
  assert.equal(statusCalls, 1 + Math.floor(s.elapsed() / 30000));

  await s.tick(600000);
  await settle(500);
  assert.equal(s.fake.called('v2:server_status').length, statusCalls, 'the status refresh stopped');
  assert.equal(s.fake.called('v2:check_quorvane_version').length, 2, 'the update check stopped');
  assert.equal(s.fake.called('/update/Quorvane.exe').length, 1);
  await s.finish();
});
