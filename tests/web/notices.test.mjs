// The notices list of the home view.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { drop, html, json } from './fake-api.mjs';
import { scenario } from './harness.mjs';
import { expectText, expectView, until } from './dom.mjs';
import { mainPageReady, settle, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

const notice = (id, fields) => ({
  id,
  title: `공지 ${id}`,
  content: '',
  notice_type: 'normal',
  created_at: '2025-03-01 10:00:00',
  author_name: '운영팀',
  url: '',
  ...fields,
});

// Each shown notice as plain data.
const shownNotices = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#notices-list .notice-item')].map((n) => {
      const one = (sel) => n.querySelector(sel);
      return {
        pinned: n.classList.contains('notice-pin'),
        title: one('.notice-title') && one('.notice-title').textContent,
        date: one('.notice-meta') && one('.notice-meta').textContent,
        preview: one('.notice-preview') ? one('.notice-preview').textContent : null,
        link: one('.notice-link') ? { text: one('.notice-link').textContent, url: one('.notice-link').getAttribute('data-url') } : null,
      };
    }),
  );

const emojiCut = 'b'.repeat(119) + '😀' + 'tail';

test('ten of eleven notices in the server order, pinned, dated, previewed and linked', opts, async (t) => {
  const list = [
    notice(11, { title: '첫 공지', content: '가'.repeat(120), created_at: '2025-03-09 23:30:00' }),
    notice(10, { title: '점검 안내', notice_type: 'critical', content: 'a'.repeat(121), url: 'https://example.org/notice/10' }),
    notice(9, { content: emojiCut, created_at: '' }),
    notice(8, { content: '짧은 글', created_at: '곧 공개 예정입니다 (미정)' }),
    ...[7, 6, 5, 4, 3, 2].map((id) => notice(id)),
    notice(1, { title: '열한 번째' }),
  ];
  const s = await scenario(t, shared.browser, { routes: { 'v2:get_notices': json({ success: true, notices: list }) } });
  await mainPageReady(s);
  await signIn(s);
  await expectText(s.page, '.news-panel .panel-title', '📢 공지사항');
  const shown = await until(() => shownNotices(s.page), (n) => n.length > 0);
  assert.equal(shown.length, 10);
  assert.deepEqual(
    shown.map((n) => n.title),
    ['첫 공지', '📌 점검 안내', '공지 9', '공지 8', '공지 7', '공지 6', '공지 5', '공지 4', '공지 3', '공지 2'],
  );
  assert.deepEqual(
    shown.map((n) => n.pinned),
    [false, true, false, false, false, false, false, false, false, false],
  );
  assert.deepEqual(shown.slice(0, 4).map((n) => n.date), ['2025.03.09', '2025.03.01', '', '곧 공개 예정입니다']);

  // 120 code units are shown whole; one more is cut with "...".
  assert.equal(shown[0].preview, '가'.repeat(120));
  assert.equal(shown[1].preview, 'a'.repeat(120) + '...');
  // An emoji across the cut is never split into half a pair.
  const p = shown[2].preview;
  assert.ok(
    p === 'b'.repeat(119) + '...' || p === 'b'.repeat(119) + '😀...',
    `preview around the emoji: ${JSON.stringify(p.slice(115))}`,
  );
  assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]|\ufffd/.test(p), 'no broken surrogate pair');
  assert.equal(shown[4].preview, null, 'no preview without content');

  assert.deepEqual(shown[1].link, { text: '자세히 보기 →', url: 'https://example.org/notice/10' });
  assert.equal(shown[0].link, null, 'no link without url');
  await s.page.click('#notices-list .notice-item:nth-child(2) .notice-link');
  await until(() => s.launcher.opened(), (o) => o.length === 1);
  assert.deepEqual(s.launcher.opened(), ['https://example.org/notice/10']);
  await s.finish();
});

test('empty, absent and unreadable notice lists', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await signIn(s);
  const cases = [
    { name: 'empty list', reply: json({ success: true, notices: [] }), text: '공지사항이 없습니다.' },
    { name: 'no list', reply: json({ success: true }), text: '공지사항이 없습니다.' },
    // The backend answers an empty list when the server fails.
    { name: 'HTML 500 page', reply: html('<html><body>500</body></html>', 500), text: '공지사항이 없습니다.' },
    { name: 'connection dropped', reply: drop(), text: '공지사항이 없습니다.' },
    { name: 'the call itself fails', failCall: true, text: '공지사항을 불러올 수 없습니다.' },
  ];
  for (const c of cases) {
    if (c.failCall) {
      await s.page.route('**/bridge/call/GetNotices', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: '브리지 오류' }) }),
      );
    } else {
      s.fake.on('v2:get_notices', c.reply);
    }
    // Entering the home view loads the notices again.
    await s.page.click('#nav-settings');
    await expectView(s.page, 'settings');
    const before = s.fake.called('v2:get_notices').length;
    await s.page.click('#nav-home');
    if (!c.failCall) await s.fake.waitFor('v2:get_notices', before + 1);
    await expectText(s.page, '#notices-list .notice-empty', c.text).catch((e) => assert.fail(`${c.name}: ${e.message}`));
    assert.equal(await s.page.locator('#notices-list .notice-item').count(), 0, c.name);
  }
  await s.finish();
});

test('notices reload every five minutes, only while the home view is shown', opts, async (t) => {
  const s = await scenario(t, shared.browser);
  await mainPageReady(s);
  await signIn(s);
  await s.fake.waitFor('v2:get_notices', 1);
  await s.tick(299000);
  assert.equal(s.fake.called('v2:get_notices').length, 1);
  await s.tick(1000);
  await s.fake.waitFor('v2:get_notices', 2);

  await s.page.click('#nav-settings');
  await expectView(s.page, 'settings');
  await s.tick(600000);
  await settle(300);
  assert.equal(s.fake.called('v2:get_notices').length, 2, 'no reload outside the home view');

  await s.page.click('#nav-home');
  await s.fake.waitFor('v2:get_notices', 3);
  // The timer restarted on entry: the next reload comes five minutes later.
  await s.tick(299000);
  assert.equal(s.fake.called('v2:get_notices').length, 3);
  await s.tick(1000);
  await s.fake.waitFor('v2:get_notices', 4);
  await s.finish();
});
