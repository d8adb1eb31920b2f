// Texts from the server that look like markup are shown as text and run nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { json } from './fake-api.mjs';
import { scenario } from './harness.mjs';
import { expectText, until } from './dom.mjs';
import { mainPageReady, settle, signIn, useBrowser } from './flows.mjs';

const shared = useBrowser();
const opts = { skip: shared.skip || false };

const IMG = (n) => `<img src=x onerror="window.__pwned=${n}">`;

// The launcher's escaping of a query value: unreserved bytes stay, a blank is "+".
function queryEscape(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-._~]/.test(c)) out += c;
    else if (c === ' ') out += '+';
    else out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

test('markup in notices, account and friend names is shown literally', opts, async (t) => {
  const charName = `${IMG(3)}</div>`;
  const s = await scenario(t, shared.browser, {
    routes: {
      'auth:login': json({ success: true, account_id: 1, username: '<b>kim</b>', gmlevel: 0, session_token: 't' }),
      'v2:get_notices': json({
        success: true,
        notices: [
          {
            id: 1,
            title: IMG(1),
            content: '</div><script>window.__pwned=2</script>',
            notice_type: 'critical',
            created_at: '<i>2025</i> soon',
            url: `https://example.org/"><img src=x onerror="window.__pwned=5">`,
          },
        ],
      }),
      'v2:get_account_info': json({ success: true, points: 1, unread_mail: 0, last_login: '', account_status: '<script>window.__pwned=4</script>' }),
      'v2:friends_list': json({
        success: true,
        friends: [
          { id: 1, username: 'u1', char_name: charName, level: 1, class: 1, online: true, last_seen: 0 },
          { id: 2, username: '</div><b>u2</b>', char_name: '', level: 0, class: 0, online: false, last_seen: 0 },
        ],
        received: [],
      }),
    },
  });
  const page = s.page;
  await mainPageReady(s);
  await signIn(s);
  await expectText(page, '.notice-item .notice-title', `📌 ${IMG(1)}`);
  await expectText(page, '.notice-item .notice-preview', '</div><script>window.__pwned=2</script>');
  await expectText(page, '.notice-item .notice-meta', '<i>2025</i');
  assert.equal(await page.getAttribute('.notice-item .notice-link', 'data-url'), `https://example.org/"><img src=x onerror="window.__pwned=5">`);

  await until(() => page.locator('.friend-row').count(), (n) => n === 2);
  await expectText(page, '.acct-hero-name', '<b>kim</b>');
  await expectText(page, '.acct-avatar', '<');
  await expectText(page, '.acct-warn-row', '<script>window.__pwned=4</script>');
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll('.friend-row')].map((r) => [r.querySelector('.friend-name').textContent, r.getAttribute('data-char')]),
  );
  assert.deepEqual(rows, [
    [charName, charName],
    ['</div><b>u2</b>', '</div><b>u2</b>'],
  ]);

  // Nothing was parsed into elements and nothing ran.
  const counts = await page.evaluate(() => ({
    img: document.querySelectorAll('#root img:not(.logo-img)').length,
    script: document.querySelectorAll('#root script').length,
    b: document.querySelectorAll('#root b').length,
    i: document.querySelectorAll('#root i').length,
    notices: document.querySelectorAll('#notices-list .notice-item').length,
  }));
  assert.deepEqual(counts, { img: 0, script: 0, b: 0, i: 0, notices: 1 });
  await s.tick(1000);
  await settle(300);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The profile opens for the name as the server wrote it.
  await page.click('.friend-row:first-child');
  const opened = await until(() => s.launcher.opened(), (o) => o.length === 1);
  assert.deepEqual(opened, [`http://127.0.0.1:${s.fake.port}/ashveil/character.php?name=${queryEscape(charName)}`]);
  // The notice link hands over the url unchanged.
  await page.click('.notice-item .notice-link');
  const both = await until(() => s.launcher.opened(), (o) => o.length === 2);
  assert.equal(both[1], `https://example.org/"><img src=x onerror="window.__pwned=5">`);
  await s.finish();
});
