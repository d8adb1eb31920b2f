// The settings view and the gear menu (cache, folder).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { scenario } from './harness.mjs';
import { expectButton, expectClasses, expectMessage, expectText, expectView, look, until } from './dom.mjs';
import { drainReplay, mainPageReady, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

const form = (page) =>
  page.evaluate(() => ({
    username: document.getElementById('set-username').value,
    remember: document.getElementById('set-remember').checked,
    auto: document.getElementById('set-auto').checked,
  }));

test('the settings view shows the working copy and saves what was typed, without the session', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  await signIn(s, { user: 'kim', remember: true, auto: false });
  assert.notEqual(s.launcher.settings().session_token, '');

  await page.click('#nav-settings');
  await expectView(page, 'settings');
  await expectClasses(page, '#nav-settings', ['nav-btn', 'active']);
  await expectClasses(page, '#nav-home', ['nav-btn']);
  await expectText(page, '#view-settings h2', '설정');
  await expectText(page, '#btn-save-settings', '저장');
  assert.deepEqual(await form(page), { username: 'kim', remember: true, auto: false });

  await page.fill('#set-username', '  lee  ');
  await page.setChecked('#set-auto', true);
  await page.click('#btn-save-settings');
  await expectMessage(page, '#settings-msg', '저장되었습니다.', ['msg', 'ok']);
  await s.screenshot('settings');
  assert.deepEqual(s.launcher.settings(), {
    game_path: s.game,
    username: '  lee  ',
    account_id: 0,
    auto_login: true,
    remember_me: true,
    session_token: '',
  });

  // The working copy is the saved record now.
  await page.click('#nav-home');
  await expectView(page, 'home');
  await page.click('#nav-settings');
  assert.deepEqual(await form(page), { username: '  lee  ', remember: true, auto: true });
  await s.finish();
});

test('a failed save shows the error and keeps the working copy', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  await signIn(s, { user: 'kim', remember: false, auto: false });
  fs.mkdirSync(path.join(s.launcher.logsDir, 'settings.json'), { recursive: true });
  await page.click('#nav-settings');
  await page.fill('#set-username', 'lee');
  await page.click('#btn-save-settings');
  const msg = await until(() => look(page, '#settings-msg'), (l) => l.classes.includes('err'));
  assert.deepEqual(msg.classes.sort(), ['err', 'msg']);
  assert.ok(msg.text.length > 0 && msg.text !== '저장되었습니다.', `message ${JSON.stringify(msg.text)}`);
  await page.click('#nav-home');
  await page.click('#nav-settings');
  assert.deepEqual(await form(page), { username: 'kim', remember: false, auto: false });
  await s.finish();
});

test('the gear menu opens and closes by its button, outside clicks and its items', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  const closed = async () => {
    await expectClasses(page, '#gear-menu', ['gear-menu', 'hidden']);
    await expectClasses(page, '#btn-gear', ['btn-gear']);
  };
  const open = async () => {
    await expectClasses(page, '#gear-menu', ['gear-menu']);
    await expectClasses(page, '#btn-gear', ['btn-gear', 'active']);
  };
  await closed();
  await page.click('#btn-gear');
  await open();
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#gear-menu .gear-item')].map((i) => i.textContent)),
    ['🗑 캐시 삭제', '📂 폴더 열기', '↩ 로그아웃'],
  );
  await expectClasses(page, '#btn-logout', ['gear-item', 'gear-logout', 'hidden']);
  await page.click('#btn-gear');
  await closed();
  await page.click('#btn-gear');
  await open();
  await page.click('#view-login h1');
  await closed();
  await page.click('#btn-gear');
  await page.click('#sw-status');
  await closed();

  // The folder item, also while signed out.
  await page.click('#btn-gear');
  await page.click('#btn-open-folder');
  await closed();
  const opened = await until(() => s.launcher.opened(), (o) => o.length === 1);
  assert.deepEqual(opened, [s.game]);
  await s.finish();
});

test('clearing the cache: busy item, success and failure messages', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  await drainReplay(s);
  const cache = path.join(s.game, 'Cache');
  fs.mkdirSync(path.join(cache, 'WDB'), { recursive: true });
  fs.writeFileSync(path.join(cache, 'WDB', 'creaturecache.wdb'), 'x');

  // Hold the call a moment so the busy look can be seen with the menu opened again.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/bridge/call/ClearCache', async (route) => {
    await held;
    await route.continue();
  });
  await page.click('#btn-gear');
  await page.click('#btn-cache');
  await expectClasses(page, '#gear-menu', ['gear-menu', 'hidden']);
  await page.click('#btn-gear');
  await expectButton(page, '#btn-cache', { text: '삭제 중...', disabled: true });
  release();
  await expectMessage(page, '#sidebar-msg', '캐시 삭제 완료 ✓', ['sidebar-msg', 'ok']);
  await expectButton(page, '#btn-cache', { text: '🗑 캐시 삭제', disabled: false });
  assert.deepEqual(fs.readdirSync(cache), [], 'an empty cache folder is left');
  await page.unroute('**/bridge/call/ClearCache');

  fs.rmSync(cache, { recursive: true });
  // The menu opened to watch the busy item is still open.
  await expectClasses(page, '#gear-menu', ['gear-menu']);
  await page.click('#btn-cache');
  await expectMessage(page, '#sidebar-msg', `캐시 삭제 실패: 캐시 폴더가 없습니다: ${cache}`, ['sidebar-msg', 'err']);
  await expectButton(page, '#btn-cache', { text: '🗑 캐시 삭제', disabled: false });

  // Messages of a kind clear after 5 s; a newer one gets its own 5 s.
  await s.tick(3000);
  // The same text again: wait for this call's own answer (the item busy, then
  // free) before the clock moves, or its 5 s would start late.
  let releaseAgain;
  const heldAgain = new Promise((r) => (releaseAgain = r));
  await page.route('**/bridge/call/ClearCache', async (route) => {
    await heldAgain;
    await route.continue();
  });
  await page.click('#btn-gear');
  await page.click('#btn-cache');
  await expectButton(page, '#btn-cache', { text: '삭제 중...', disabled: true });
  releaseAgain();
  await expectButton(page, '#btn-cache', { text: '🗑 캐시 삭제', disabled: false });
  await page.unroute('**/bridge/call/ClearCache');
  await expectMessage(page, '#sidebar-msg', `캐시 삭제 실패: 캐시 폴더가 없습니다: ${cache}`, ['sidebar-msg', 'err']);
  await s.tick(3000);
  await expectMessage(page, '#sidebar-msg', `캐시 삭제 실패: 캐시 폴더가 없습니다: ${cache}`, ['sidebar-msg', 'err']);
  await s.tick(2000);
  await expectMessage(page, '#sidebar-msg', '', ['sidebar-msg']);
  await s.finish();
});
