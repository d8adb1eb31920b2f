// Signing in and out, the remembered session, and the automatic sign-out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { delayed, drop, html, json } from './fake-api.mjs';
import { scenario } from './harness.mjs';
import {
  expectButton,
  expectClasses,
  expectEventually,
  expectMessage,
  expectStays,
  expectText,
  expectView,
  look,
} from './dom.mjs';
import { drainReplay, mainPageReady, settle, signIn, submitLogin, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

async function expectSignedIn(s) {
  await expectView(s.page, 'home');
  await expectClasses(s.page, '#main-nav', ['nav']);
  await expectClasses(s.page, '#btn-logout', ['gear-item', 'gear-logout']);
  await expectClasses(s.page, '#nav-home', ['nav-btn', 'active']);
}

async function expectSignedOut(s) {
  await expectView(s.page, 'login');
  await expectClasses(s.page, '#main-nav', ['nav', 'hidden']);
  await expectClasses(s.page, '#btn-logout', ['gear-item', 'gear-logout', 'hidden']);
  await expectButton(s.page, '#btn-launch', { disabled: true });
}

// The settings as the running launcher reads them back (the token in plain text).
const loadSettings = (s) => s.page.evaluate(() => window.quorvane.call('LoadSettings'));

test('a successful login saves the settings only when a box is checked', opts, async (t) => {
  const cases = [
    { remember: false, auto: false, saved: false },
    { remember: true, auto: false, saved: true },
    { remember: false, auto: true, saved: true },
  ];
  for (const c of cases) {
    await t.test(`remember ${c.remember}, auto ${c.auto}`, async (tt) => {
      const s = await scenario(tt, shared.browser);
      await mainPageReady(s);
      await submitLogin(s, { user: '  kim  ', password: '  pw 1 ', remember: c.remember, auto: c.auto });
      await expectSignedIn(s);
      await expectButton(s.page, '#btn-launch', { text: '▶ 게임 시작', disabled: false });

      const [req] = s.fake.called('auth:login');
      assert.deepEqual(
        { username: req.body.username, password: req.body.password, client_type: req.body.client_type },
        { username: 'kim', password: '  pw 1 ', client_type: 'tbc' },
      );
      assert.equal(s.fake.called('auth:login').length, 1);
      await settle();
      assert.equal(s.launcher.settingsExists(), c.saved, 'settings file written');
      if (c.saved) {
        const file = s.launcher.settings();
        assert.equal(file.username, 'kim');
        assert.equal(file.account_id, 1001);
        assert.equal(file.remember_me, c.remember);
        assert.equal(file.auto_login, c.auto);
        assert.equal(file.game_path, s.game);
        assert.notEqual(file.session_token, 'tok-1001', 'the token is not stored in plain text');
        assert.equal((await loadSettings(s)).session_token, 'tok-1001');
      }
      await s.finish();
    });
  }
});

test('a refused or failed login keeps the user on the login view with the reason', opts, async (t) => {
  const cases = [
    { name: 'server message', reply: json({ success: false, message: '아이디 또는 비밀번호가 올바르지 않습니다.' }), text: '아이디 또는 비밀번호가 올바르지 않습니다.' },
    { name: 'no message', reply: json({ success: false, message: '' }), text: '로그인 실패' },
    { name: 'markup in the message', reply: json({ success: false, message: '<b>정지된 계정</b>' }), text: '<b>정지된 계정</b>' },
    // The backend answers an unreachable server with success false and the error as message.
    { name: 'connection dropped', reply: drop(), text: /^서버 연결 실패: ./ },
    { name: 'HTML error page', reply: html('<html><body>500</body></html>', 500), text: /^응답 파싱 실패: ./ },
  ];
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  for (const c of cases) {
    s.fake.on('auth:login', c.reply);
    await submitLogin(s, { user: 'kim', password: 'pw', remember: true, auto: true });
    await expectMessage(s.page, '#login-msg', c.text, ['msg', 'err']);
    assert.equal(await s.page.locator('#login-msg b').count(), 0, c.name);
    await expectButton(s.page, '#btn-login', { text: '로그인', disabled: false });
    await expectSignedOut(s);
  }
  assert.equal(s.fake.called('auth:login').length, cases.length);
  assert.equal(s.launcher.settingsExists(), false);
  await s.screenshot('login');

  // A later success does not clear the old message.
  s.fake.on('auth:login', json({ success: true, account_id: 3, username: 'kim', gmlevel: 0, session_token: 't' }));
  await signIn(s);
  assert.match((await look(s.page, '#login-msg')).text, /^응답 파싱 실패: /);
  await s.finish();
});

test('a failing settings save after the login shows a connection error and stays signed out', opts, async (t) => {
  const s = await scenario(t, shared.browser, { navigate: false });
  // A folder where the settings file should be: every save fails.
  fs.mkdirSync(path.join(s.launcher.logsDir, 'settings.json'), { recursive: true });
  await s.open();
  await mainPageReady(s);
  await submitLogin(s, { remember: true });
  await expectMessage(s.page, '#login-msg', /^서버 연결 오류: ./, ['msg', 'err']);
  await expectSignedOut(s);
  await expectButton(s.page, '#btn-login', { text: '로그인', disabled: false });
  await s.finish();
});

test('empty fields are refused without a request', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  for (const [user, password] of [
    ['', 'pw'],
    ['kim', ''],
    ['   ', 'pw'],
    ['', ''],
  ]) {
    await submitLogin(s, { user, password });
    await expectMessage(s.page, '#login-msg', '아이디와 비밀번호를 입력하세요.', ['msg', 'err']);
  }
  await settle();
  assert.equal(s.fake.called('auth:login').length, 0);
  // A password of blanks alone is a password.
  await submitLogin(s, { user: 'kim', password: '   ' });
  await expectView(s.page, 'home');
  assert.equal(s.fake.called('auth:login')[0].body.password, '   ');
  await s.finish();
});

test('Enter submits from the password field only', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await s.page.fill('#inp-username', 'kim');
  await s.page.fill('#inp-password', 'pw');
  await s.page.press('#inp-username', 'Enter');
  await settle(500);
  assert.equal(s.fake.called('auth:login').length, 0, 'Enter in the user name field');
  await expectView(s.page, 'login');
  await s.page.press('#inp-password', 'Enter');
  await expectView(s.page, 'home');
  assert.equal(s.fake.called('auth:login').length, 1);
  await s.finish();
});

test('the login button is busy while the call runs and a double click sends one login', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: { 'auth:login': delayed(1500, json({ success: false, message: '거부' })) },
  });
  await mainPageReady(s);
  await s.page.fill('#inp-username', 'kim');
  await s.page.fill('#inp-password', 'pw');
  await s.page.dblclick('#btn-login');
  await expectButton(s.page, '#btn-login', { text: '로그인 중...', disabled: true });
  await expectMessage(s.page, '#login-msg', '거부', ['msg', 'err'], { timeout: 5000 });
  await expectButton(s.page, '#btn-login', { text: '로그인', disabled: false });
  assert.equal(s.fake.called('auth:login').length, 1);
  await s.finish();
});

test('a server that answers after 14 s leaves no button busy', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: { 'auth:login': delayed(14000, json({ success: true, account_id: 9, username: 'kim', gmlevel: 0, session_token: 't9' })) },
  });
  await mainPageReady(s);
  await submitLogin(s);
  await expectButton(s.page, '#btn-login', { text: '로그인 중...', disabled: true });
  await expectStays(
    () => look(s.page, '#btn-login'),
    (l) => l.text === '로그인 중...' && l.disabled,
    10000,
    'the button stays busy while the server is silent',
  );
  await expectView(s.page, 'home', { timeout: 10000 });
  await expectButton(s.page, '#btn-login', { text: '로그인', disabled: false });
  await s.finish();
});

test('a saved session is restored at start, or dropped when it has expired', opts, async (t) => {
  const saved = { game_path: '', username: 'kim', account_id: 77, auto_login: true, remember_me: true, session_token: 'tok-saved' };
  const cases = [
    { name: 'valid', settings: saved, info: json({ success: true, points: 1 }), restored: true },
    { name: 'expired', settings: saved, info: json({ success: false, message: '세션이 만료되었습니다.' }, 401), restored: false, prefill: 'kim' },
    { name: 'server unreachable', settings: saved, info: drop(), restored: false, prefill: 'kim' },
    {
      name: 'expired, name not remembered',
      settings: { ...saved, remember_me: false },
      info: json({ success: false }),
      restored: false,
      prefill: '',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const s = await scenario(tt, shared.browser, { settings: c.settings, routes: { 'v2:get_account_info': c.info } });
      const [info] = await s.fake.waitFor('v2:get_account_info');
      assert.equal(info.headers['x-session-token'], 'tok-saved');
      if (c.restored) {
        await expectSignedIn(s);
        const [update] = await s.fake.waitFor('auth:update_client_type');
        assert.equal(update.body.client_type, 'tbc');
        assert.equal(update.headers['x-session-token'], 'tok-saved');
        // The restored account: the saved name, no staff badge.
        await expectText(s.page, '.acct-hero-name', /^kim/);
        assert.equal(await s.page.locator('.badge-gm').count(), 0);
        assert.equal(s.launcher.settings().session_token, 'tok-saved', 'the saved record is left as it was');
      } else {
        await expectSignedOut(s);
        await settle(500);
        const file = s.launcher.settings();
        assert.equal(file.auto_login, false);
        assert.equal(file.session_token, '');
        assert.equal(file.username, 'kim');
        assert.equal(await s.page.inputValue('#inp-username'), c.prefill);
        assert.equal(await s.page.isChecked('#inp-auto'), false);
        assert.equal(s.fake.called('auth:update_client_type').length, 0);
      }
      assert.equal(s.fake.called('auth:login').length, 0);
      await s.finish();
    });
  }
});

test('no restore is tried without a saved token', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    settings: { game_path: '', username: 'kim', account_id: 77, auto_login: true, remember_me: true, session_token: '' },
  });
  await mainPageReady(s);
  // The form is filled once the start-up's folder check has answered.
  await expectEventually(async () => (await s.page.inputValue('#inp-username')) === 'kim', 'the remembered name is filled in');
  assert.equal(await s.page.isChecked('#inp-remember'), true);
  assert.equal(await s.page.isChecked('#inp-auto'), true);
  await settle(500);
  assert.equal(s.fake.called('v2:get_account_info').length, 0);
  await s.finish();
});

test('two failed status refreshes in a row sign the user out; maintenance resets the count', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s, { remember: true, auto: true });
  assert.equal(s.launcher.settings().auto_login, true);
  const offline = json({ success: true, status: 'offline', online: false, maintenance: false, online_players: 0 });
  const maintenance = json({ success: true, status: 'maintenance', online: false, maintenance: true, online_players: 0 });

  s.fake.on('v2:server_status', offline);
  await s.tick(30000);
  await expectText(s.page, '#sw-status', '서버 오프라인');
  await expectClasses(s.page, '#sw-dot', ['sw-dot', 'offline']);
  await expectText(s.page, '#sw-players', '');
  await expectView(s.page, 'home');

  s.fake.on('v2:server_status', maintenance);
  await s.tick(30000);
  await expectText(s.page, '#sw-status', '점검 중');
  await expectClasses(s.page, '#sw-dot', ['sw-dot', 'maintenance']);

  s.fake.on('v2:server_status', html('<h1>502 Bad Gateway</h1>', 502));
  await s.tick(30000);
  await expectText(s.page, '#sw-status', '서버 오프라인');
  await expectView(s.page, 'home');
  assert.equal(s.fake.called('auth:logout').length, 0);

  s.fake.on('v2:server_status', offline);
  await s.tick(30000);
  await expectMessage(s.page, '#sidebar-msg', '서버 연결이 끊어져 자동 로그아웃되었습니다.', ['sidebar-msg', 'warn']);
  await expectSignedOut(s);
  await s.fake.waitFor('auth:logout');
  await settle();
  const file = s.launcher.settings();
  assert.equal(file.auto_login, false);
  assert.equal(file.session_token, '');
  assert.equal(file.username, 'kim');
  assert.equal(file.remember_me, true);
  assert.equal(await s.page.inputValue('#inp-username'), 'kim');
  await s.finish();
});

test('failures counted while signed out sign out at the first failed refresh after a login', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: { 'v2:server_status': json({ success: true, online: false, maintenance: false }) },
  });
  await mainPageReady(s);
  await expectText(s.page, '#sw-status', '서버 오프라인');
  await drainReplay(s);
  await signIn(s);
  await s.tick(30000 - (s.elapsed() % 30000));
  await expectSignedOut(s);
  await expectMessage(s.page, '#sidebar-msg', '서버 연결이 끊어져 자동 로그아웃되었습니다.', ['sidebar-msg', 'warn']);
  await s.finish();
});

test('the gear menu signs out: logout sent, session dropped, login view prefilled', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await signIn(s, { user: 'kim', remember: false, auto: false });
  assert.equal(s.launcher.settingsExists(), false);
  await s.page.click('#btn-gear');
  await expectClasses(s.page, '#gear-menu', ['gear-menu']);
  await s.page.click('#btn-logout');
  await expectSignedOut(s);
  await expectClasses(s.page, '#gear-menu', ['gear-menu', 'hidden']);
  const [logout] = await s.fake.waitFor('auth:logout');
  assert.equal(logout.headers['x-session-token'], 'tok-1001');
  await settle();
  // The working copy reaches the file now, with the token cleared.
  const file = s.launcher.settings();
  assert.deepEqual(
    { username: file.username, account_id: file.account_id, auto_login: file.auto_login, remember_me: file.remember_me, session_token: file.session_token },
    { username: 'kim', account_id: 1001, auto_login: false, remember_me: false, session_token: '' },
  );
  // The form keeps what was typed.
  assert.equal(await s.page.inputValue('#inp-username'), 'kim');
  await s.finish();
});

test('the register link and the sidebar web links open the site in the browser', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  const site = `http://127.0.0.1:${s.fake.port}/ashveil`;
  const clicks = [
    ['#btn-register', `${site}/register.php`],
    ['#btn-shop', `${site}/shop.php`],
    ['#btn-board', `${site}/board.php`],
    ['#btn-friends', `${site}/friends.php`],
  ];
  const want = [];
  for (const [selector, url] of clicks) {
    await s.page.click(selector);
    want.push(url);
    const opened = await (async () => {
      for (let i = 0; i < 100; i++) {
        if (s.launcher.opened().length >= want.length) break;
        await settle(30);
      }
      return s.launcher.opened();
    })();
    assert.deepEqual(opened, want, selector);
  }
  await expectView(s.page, 'login');
  await s.finish();
});
