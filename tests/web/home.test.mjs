// The game side of the home view: integrity check and repair, addon sync, the
// log replay, launch and watch, and the server status widget.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { delayed, html, json } from './fake-api.mjs';
import { scenario, sleep } from './harness.mjs';
import { expectButton, expectClasses, expectMessage, expectText, expectView, recordTexts, until } from './dom.mjs';
import { drainReplay, mainPageReady, settle, sidebarMessage, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

const stamp = '2025/03/10 21:00:01';

// What the replay shows for a log text: the current run's INFO lines from the
// last start banner, each without its stamp.
function replayedLines(log) {
  const lines = log.trim().split('\n');
  let start = 0;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i].includes('Quorvane v') && lines[i].includes('시작')) {
      start = i;
      break;
    }
  }
  const excluded = ['종료', '실행 경로:', '서버:', '[WARN]', '[ERROR]', '[DEBUG]'];
  return lines
    .slice(start)
    .map((l) => l.trim())
    .filter((l) => l && !excluded.some((x) => l.includes(x)))
    .map((l) => l.replace(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \[INFO\]\s+/, '').trim());
}

// The line shows `text` as a message of `kind` ("" for neutral).
const expectSidebar = (s, text, kind, options) =>
  expectMessage(s.page, '#sidebar-msg', text, kind ? ['sidebar-msg', kind] : ['sidebar-msg'], options);

// The whole run's line and bar as the page shows them: hidden, or its text,
// bar value and fill.
const overallLook = (s) =>
  s.page.evaluate(() => {
    const box = document.getElementById('repair-overall');
    const bar = document.getElementById('repair-overall-bar');
    return {
      shown: box.getClientRects().length > 0,
      text: document.getElementById('repair-overall-text').textContent,
      value: bar.getAttribute('aria-valuenow'),
      valuetext: bar.getAttribute('aria-valuetext'),
      fill: document.getElementById('repair-overall-fill').style.width,
    };
  });

async function expectOverall(s, want, label) {
  const same = (l) => (want === null ? !l.shown : l.shown && l.text === want.text && l.value === String(want.bar));
  const got = await until(() => overallLook(s), same);
  if (want === null) assert.equal(got.shown, false, `${label}: the whole-run line is hidden`);
  else assert.deepEqual(got, { shown: true, text: want.text, value: String(want.bar), valuetext: want.text, fill: `${want.bar}%` }, label);
}

test('integrity check repairs with progress, then syncs addons and replays the log', opts, async (t) => {
  const s = await scenario(t, shared.browser, { navigate: false });
  const missing = Buffer.alloc(3000, 'm');
  const fresh = Buffer.alloc(3000, 'c');
  fs.writeFileSync(path.join(s.game, 'Data', 'changed.MPQ'), 'tampered');
  fs.writeFileSync(path.join(s.game, 'Data', 'foreign.MPQ'), 'cheat');
  const entries = [
    s.fake.serveFile('Data/missing.MPQ', missing, { chunk: 500, stallAt: 0 }),
    s.fake.serveFile('Data/changed.MPQ', fresh, { chunk: 500, stallAt: 2000 }),
  ];
  s.defaultManifest.files.push(...entries);
  // The first answer waits, so the log gets lines of every kind meanwhile.
  s.fake.on('files', () => (s.fake.called('files').length === 1 ? delayed(1500, json(s.defaultManifest)) : json(s.defaultManifest)));
  await s.open();
  await s.fake.waitFor('files');
  const recordedLine = await recordTexts(s.page, '#sidebar-msg');
  fs.appendFileSync(
    path.join(s.launcher.logsDir, fs.readdirSync(s.launcher.logsDir).find((n) => n.endsWith('.log'))),
    [
      `${stamp} [INFO]  손으로 넣은 줄   `,
      `${stamp} [NOTE]  다른 태그의 줄`,
      '      ',
      `${stamp} [WARN]  경고 줄`,
      `   태그 없는 줄`,
      '',
    ].join('\n'),
  );

  // The files download side by side, so the start may be replaced at once:
  // the line's texts are recorded from before the manifest's late answer.
  const repairStart = { text: '🔧 자동 복구 중... (1개 제거, 2개 교체)', classes: ['sidebar-msg'] };
  const shown = await until(recordedLine, (list) => list.some((e) => e.text === repairStart.text), { timeout: 10000 });
  assert.deepEqual(shown.find((e) => e.text === repairStart.text), repairStart, 'the start as a neutral line');
  // One file held before its first byte, the other at two thirds, whose
  // piece came last.
  await s.fake.waitForStalls(2);
  await expectSidebar(s, '🔧 Data/changed.MPQ (67%)', '');
  // The launcher's own report of the whole run.
  const whole = await until(() => overallLook(s), (l) => l.shown && /^0\/2 파일/.test(l.text));
  assert.match(whole.text, /^0\/2 파일/, 'the whole-run line during the repair');
  assert.equal(s.fake.called('addons').length, 0, 'addons wait for the repair');
  s.fake.releaseStalls();

  const [addons] = await s.fake.waitFor('addons');
  assert.equal(addons.query.client_type, 'tbc');
  await expectOverall(s, null, 'after the repair');
  // The replay, line by line, a second apart; the last one as ok.
  await until(() => sidebarMessage(s), (m) => m && m.text.startsWith('=== Quorvane v'));
  const want = replayedLines(s.launcher.log());
  assert.ok(want.includes('손으로 넣은 줄') && want.includes(`${stamp} [NOTE]  다른 태그의 줄`) && want.includes('태그 없는 줄'));
  assert.equal(want[0], '=== Quorvane v3.5.10 시작 ===');
  for (let i = 0; i < want.length; i++) {
    const last = i === want.length - 1;
    await expectSidebar(s, want[i], last ? 'ok' : '', { timeout: 3000 });
    if (!last) await s.tick(1000, 30);
  }
  await s.tick(4900, 30);
  await expectSidebar(s, want[want.length - 1], 'ok');
  await s.tick(100, 30);
  await expectSidebar(s, '', '');

  assert.deepEqual(fs.readFileSync(path.join(s.game, 'Data', 'missing.MPQ')), missing);
  assert.deepEqual(fs.readFileSync(path.join(s.game, 'Data', 'changed.MPQ')), fresh);
  assert.equal(fs.existsSync(path.join(s.game, 'Data', 'foreign.MPQ')), false);

  // Done once: entering the home view does not check again.
  const lists = s.fake.called('files').length;
  await signIn(s);
  await settle(500);
  assert.equal(s.fake.called('files').length, lists);
  await s.finish();
});

const MB = 1024 * 1024;
const overall = (fields) => [
  'repair:overall',
  { files_done: 0, files_total: 2, bytes_done: 0, bytes_total: 5000, bytes_per_second: 0, seconds_left: null, ...fields },
];
const piece = (file, downloaded, total) => ['repair:progress', { downloaded, total, file }];
// Two files downloading side by side: the file line names the file of the
// last piece, the whole-run line follows its own reports.
const overallSteps = [
  { events: [piece('Data/a.MPQ', 0, 3000)], file: '🔧 Data/a.MPQ (0%)', overall: null },
  { events: [overall({})], file: '🔧 Data/a.MPQ (0%)', overall: { text: '0/2 파일', bar: 0 } },
  {
    events: [piece('Data/a.MPQ', 1000, 3000), piece('Data/b.MPQ', 500, 2000), piece('Data/a.MPQ', 2000, 3000)],
    file: '🔧 Data/a.MPQ (67%)',
    overall: { text: '0/2 파일', bar: 0 },
  },
  {
    events: [piece('Data/b.MPQ', 1000, 2000), overall({ bytes_done: 3000, bytes_per_second: 4.2 * MB, seconds_left: 125 })],
    file: '🔧 Data/b.MPQ (50%)',
    overall: { text: '0/2 파일 · 4.2 MB/s · 약 2분 남음', bar: 60 },
  },
  {
    events: [overall({ files_done: 1, bytes_done: 4000, bytes_per_second: 512 * 1024, seconds_left: null }), piece('Data/b.MPQ', 2000, 2000)],
    file: '🔧 Data/b.MPQ (100%)',
    overall: { text: '1/2 파일 · 512 KB/s', bar: 80 },
  },
];

test('the whole run shows files, speed, time left and a bar beside the file line, until the check ends', opts, async (t) => {
  const endings = [
    { name: 'repair and addon sync succeed', badHash: false },
    { name: 'repair fails', badHash: true },
  ];
  for (const c of endings) {
    await t.test(c.name, async (tt) => {
      // The launcher's own repair events are withheld: the page sees only these.
      const s = await scenario(tt, shared.browser, { navigate: false, scriptedEvents: ['repair:progress', 'repair:overall'] });
      const a = s.fake.serveFile('Data/a.MPQ', Buffer.alloc(3000, 'a'), { stallAt: 0 });
      if (c.badHash) a.file_hash = 'ab'.repeat(32);
      const addon = s.fake.serveFile('Interface/AddOns/Demo/Demo.toc', '## Title: Demo', { stallAt: 0 });
      s.defaultManifest.files.push(a, s.fake.serveFile('Data/b.MPQ', Buffer.alloc(2000, 'b')));
      s.fake.on('addons', json({ success: true, files: [addon] }));
      await s.open();
      await expectSidebar(s, '🔧 자동 복구 중... (2개 교체)', '', { timeout: 10000 });
      await expectOverall(s, null, 'before its first report');
      const live = await recordTexts(s.page, '#sidebar-live');
      const heard = () => live().then((list) => list.map((e) => e.text));

      for (const [i, step] of overallSteps.entries()) {
        await s.emit(...step.events);
        await expectSidebar(s, step.file, '');
        await expectOverall(s, step.overall, `step ${i}`);
      }
      assert.deepEqual(await heard(), [], 'the steps are not announced');

      await s.fake.waitFor('/files/Data%2Fa.MPQ');
      s.fake.releaseStalls();
      if (c.badHash) {
        await expectSidebar(s, /^검사\/복구 오류: /, 'err', { timeout: 10000 });
        await expectOverall(s, null, 'after the failure');
        assert.deepEqual(await heard(), [await sidebarMessage(s).then((m) => m.text)], 'only the failure is announced');
      } else {
        // Between the repair and the addon sync the line is gone; the sync
        // brings its own.
        await s.fake.waitFor('/files/Interface%2FAddOns%2FDemo%2FDemo.toc', 1, 15000);
        await expectOverall(s, null, 'after the repair');
        await s.emit(
          overall({ files_total: 1, bytes_total: 14, bytes_done: 7, bytes_per_second: 2048, seconds_left: 3 }),
          piece('Interface/AddOns/Demo/Demo.toc', 7, 14),
        );
        await expectOverall(s, { text: '0/1 파일 · 2 KB/s · 약 3초 남음', bar: 50 }, 'during the addon sync');
        await expectSidebar(s, '🔧 Interface/AddOns/Demo/Demo.toc (50%)', '');
        s.fake.releaseStalls();
        await until(() => sidebarMessage(s), (m) => m && m.text.startsWith('=== Quorvane v'), { timeout: 15000 });
        await expectOverall(s, null, 'after the addon sync');
        assert.equal(await s.page.evaluate(() => document.getElementById('repair-progress').hidden), true, 'the file bar for screen readers is gone');
        assert.deepEqual(await heard(), [], 'nothing announced before the replay');
      }
      // A report that arrives after the end brings nothing back.
      await s.emit(overall({ files_done: 2, bytes_done: 5000 }));
      await expectOverall(s, null, 'a late report');
      await s.finish();
    });
  }
});

test('a failed addon sync is only reported on the console and the check counts as done', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: { addons: json({ success: false, message: 'no addons' }) },
    allowConsole: [/^애드온 동기화 실패\(무시하고 진행\):/],
  });
  await mainPageReady(s);
  await drainReplay(s);
  const reports = s.consoleErrors.filter((e) => e.startsWith('애드온 동기화 실패(무시하고 진행):'));
  assert.equal(reports.length, 1, `console errors: ${JSON.stringify(s.consoleErrors)}`);
  assert.match(reports[0], /서버 오류: 애드온 목록을 가져올 수 없습니다/);
  await s.finish();
});

test('a manifest that cannot be read shows the verify error and counts as checked', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: { files: html('<html><body>Internal Server Error</body></html>', 500), addons: delayed(2500, json({ success: true, files: [] })) },
  });
  await mainPageReady(s);
  await expectSidebar(s, /^검사 오류: 응답 파싱 실패: ./, 'err', { timeout: 10000 });
  await drainReplay(s);
  await signIn(s);
  await settle(500);
  assert.equal(s.fake.called('files').length, 1, 'no second check after the verify error');
  await s.finish();
});

test('a failed repair shows a cut error, skips addons and is retried on the next home entry', opts, async (t) => {
  const longPath = `Data/${'x'.repeat(40)}.MPQ`;
  const s = await scenario(t, shared.browser, { navigate: false });
  s.fake.on('/gone', json({ message: 'not here' }, 404));
  s.defaultManifest.files.push({
    file_path: longPath,
    file_hash: 'ab'.repeat(32),
    file_size: 10,
    file_type: 'data',
    is_critical: 1,
    download_url: s.fake.url('/gone'),
    description: '',
  });
  await s.open();
  await mainPageReady(s);
  const error = `파일 다운로드 실패 ${longPath}: HTTP 404`;
  assert.ok(error.length > 50);
  await expectSidebar(s, `검사/복구 오류: ${error.slice(0, 50)}`, 'err', { timeout: 10000 });
  await settle(500);
  assert.equal(s.fake.called('addons').length, 0);
  // No replay follows a failed check; the message clears after 5 s.
  await s.tick(5000);
  await expectSidebar(s, '', '');
  const before = s.fake.called('files').length;
  await signIn(s);
  await s.fake.waitFor('files', before + 1);
  await expectSidebar(s, `검사/복구 오류: ${error.slice(0, 50)}`, 'err', { timeout: 10000 });
  await s.finish();
});

// Waits until no process named WoW.exe is left.
async function gameGone() {
  const running = () =>
    fs
      .readdirSync('/proc')
      .filter((d) => /^\d+$/.test(d))
      .some((d) => {
        try {
          return fs.readFileSync(`/proc/${d}/comm`, 'utf8').trim() === 'WoW.exe';
        } catch {
          return false;
        }
      });
  for (let i = 0; i < 100 && running(); i++) await sleep(50);
  assert.equal(running(), false, 'the stand-in game is still running');
}

test('launch, watch while the game runs, and notice its end', opts, async (t) => {
  const s = await scenario(t, shared.browser, {
    routes: {
      'v2:get_notices': json({
        success: true,
        notices: [
          { id: 2, title: '정기 점검 안내', content: '목요일 오전 6시부터 10시까지 점검합니다.', notice_type: 'critical', created_at: '2025-03-09 08:30:00', url: 'http://127.0.0.1:18379/ashveil/notice.php?id=2' },
          { id: 1, title: '겨울맞이 경험치 2배 이벤트', content: '일주일 동안 모든 사냥 경험치가 2배로 적용됩니다.', notice_type: 'event', created_at: '2025-03-01 10:00:00', url: '' },
        ],
      }),
    },
  });
  const page = s.page;
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s);
  await expectText(page, '.notice-item .notice-title', '📌 정기 점검 안내');
  await s.screenshot('home');

  await page.click('#btn-launch');
  await expectSidebar(s, '게임이 시작되었습니다!', 'ok');
  await expectButton(page, '#btn-launch', { text: '● 게임 실행 중', disabled: true, classes: ['btn-launch-side', 'btn-running'] });
  const started = await until(
    () => fs.existsSync(path.join(s.control, 'wow-started.txt')) && fs.readFileSync(path.join(s.control, 'wow-started.txt'), 'utf8'),
    (v) => !!v,
  );
  assert.equal(started, `${s.game}|\n`);
  assert.equal(fs.readFileSync(path.join(s.game, 'WTF', 'Config.wtf'), 'utf8'), 'SET realmlist "127.0.0.1"');

  // The watch keeps the running look while the game runs.
  for (let i = 0; i < 4; i++) await s.tick(5000, 300);
  await expectButton(page, '#btn-launch', { text: '● 게임 실행 중', disabled: true, classes: ['btn-launch-side', 'btn-running'] });
  await expectSidebar(s, '', '');

  fs.writeFileSync(s.stopFile, '');
  await gameGone();
  await s.tick(5000, 300);
  await expectSidebar(s, '게임이 종료되었습니다.', 'ok');
  await expectButton(page, '#btn-launch', { text: '▶ 게임 시작', disabled: false, classes: ['btn-launch-side'] });
  await s.finish();
});

test('a launch that fails shows the error and leaves the button idle', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s);
  // Present but not executable: the folder stays valid, the start fails.
  fs.chmodSync(path.join(s.game, 'WoW.exe'), 0o644);
  await s.page.click('#btn-launch');
  const line = await until(
    () => s.launcher.log().split('\n').find((l) => l.includes('[ERROR] 게임 실행 실패 (type=tbc): ')),
    (v) => !!v,
  );
  assert.ok(line, 'the launcher logged the failed launch');
  const error = line.slice(line.indexOf('(type=tbc): ') + '(type=tbc): '.length);
  await expectSidebar(s, error, 'err');
  await expectButton(s.page, '#btn-launch', { text: '▶ 게임 시작', disabled: false, classes: ['btn-launch-side'] });
  await s.finish();
});

test('the watch starts 5 s after a 2.4.3 launch and 12 s after a Classic launch', opts, async (t) => {
  const cases = [
    { game: 'tbc', delay: 5000 },
    { game: 'classic', delay: 12000 },
  ];
  for (const c of cases) {
    await t.test(c.game, async (tt) => {
      const s = await scenario(tt, shared.browser, { game: c.game });
      await mainPageReady(s);
      await drainReplay(s);
      await signIn(s);
      await expectText(s.page, '.badge-version', c.game === 'tbc' ? '2.4.3' : '2.5.3');
      // The game is gone at once: the first tick of the watch finds nothing.
      fs.writeFileSync(s.stopFile, '');
      await s.page.click('#btn-launch');
      await expectSidebar(s, '게임이 시작되었습니다!', 'ok', { timeout: 20000 });
      await gameGone();
      await s.tick(c.delay - 100, 400);
      await expectButton(s.page, '#btn-launch', { text: '● 게임 실행 중', classes: ['btn-launch-side', 'btn-running'] });
      // By one watch period after the delay the end has been noticed.
      await s.tick(5100, 400);
      await expectSidebar(s, '게임이 종료되었습니다.', 'ok');
      await expectButton(s.page, '#btn-launch', { text: '▶ 게임 시작', disabled: false, classes: ['btn-launch-side'] });
      await s.finish();
    });
  }
});

test('entering the home view while a Classic launch waits does not start the watch early', opts, async (t) => {
  const s = await scenario(t, shared.browser, { game: 'classic' });
  await mainPageReady(s);
  await drainReplay(s);
  await signIn(s);
  await expectText(s.page, '.badge-version', '2.5.3');
  fs.writeFileSync(s.stopFile, '');
  await s.page.click('#btn-launch');
  await expectSidebar(s, '게임이 시작되었습니다!', 'ok', { timeout: 20000 });
  await gameGone();
  // Two seconds in, the player goes to the settings and back home.
  await s.tick(2000, 100);
  await s.page.click('#nav-settings');
  await s.page.click('#nav-home');
  await expectView(s.page, 'home');
  // A watch started now would have noticed the end by 7 s; the game may
  // still be starting until 12 s.
  await s.tick(12000 - 2000 - 100, 400);
  await expectButton(s.page, '#btn-launch', { text: '● 게임 실행 중', classes: ['btn-launch-side', 'btn-running'] });
  await s.tick(5100, 400);
  await expectButton(s.page, '#btn-launch', { text: '▶ 게임 시작', disabled: false, classes: ['btn-launch-side'] });
  await s.finish();
});

test('the status widget follows each answer', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  const page = s.page;
  await mainPageReady(s);
  await expectText(page, '#sw-status', '서버 온라인');
  const steps = [
    { reply: json({ online: true, maintenance: false, online_players: 7 }), text: '서버 온라인', players: '접속 중 7명', dot: 'online' },
    { reply: json({ online: false, maintenance: true, online_players: 3 }), text: '점검 중', players: '', dot: 'maintenance' },
    { reply: json({ online: true, maintenance: true, online_players: 5 }), text: '서버 온라인', players: '접속 중 5명', dot: 'online' },
    { reply: json({ online: false, maintenance: false, online_players: 9 }), text: '서버 오프라인', players: '', dot: 'offline' },
    { reply: json({ success: false, online: true, online_players: 0 }), text: '서버 온라인', players: '접속 중 0명', dot: 'online' },
    { reply: html('<html>503</html>', 503), text: '서버 오프라인', players: '', dot: 'offline' },
    { failCall: true, text: '연결 불가', players: '', dot: 'offline' },
    { reply: json({ online: true, online_players: 1234 }), text: '서버 온라인', players: '접속 중 1234명', dot: 'online' },
  ];
  for (const step of steps) {
    if (step.failCall) {
      await page.route('**/bridge/call/GetServerStatus', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: '브리지 오류' }) }),
      );
    } else {
      await page.unroute('**/bridge/call/GetServerStatus');
      s.fake.on('v2:server_status', step.reply);
    }
    await s.tick(30000 - (s.elapsed() % 30000));
    const label = JSON.stringify(step.reply ? step.reply.body || step.reply.text : 'failed call');
    await expectText(page, '#sw-status', step.text, { timeout: 5000 }).catch((e) => assert.fail(`${label}: ${e.message}`));
    await expectText(page, '#sw-players', step.players);
    await expectClasses(page, '#sw-dot', ['sw-dot', step.dot]);
  }
  await expectView(page, 'login');
  await s.finish();
});

test('a folder without a game client: no check, launch stays disabled, cache as 2.4.3', opts, async (t) => {
  const s = await scenario(t, shared.browser, { game: 'none' });
  const page = s.page;
  await mainPageReady(s);
  await signIn(s);
  await settle(500);
  assert.equal(s.fake.called('files').length, 0, 'no integrity check');
  assert.equal(s.fake.called('auth:login')[0].body.client_type, 'tbc');
  await expectButton(page, '#btn-launch', { text: '▶ 게임 시작', disabled: true });
  assert.equal(await page.locator('.badge-version').count(), 0);
  assert.equal(await sidebarMessage(s).then((m) => m.text), '');
  await page.click('#btn-gear');
  await page.click('#btn-cache');
  await expectSidebar(s, `캐시 삭제 실패: 캐시 폴더가 없습니다: ${path.join(s.game, 'Cache')}`, 'err');
  await s.finish();
});
