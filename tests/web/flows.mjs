// Steps that many scenarios share: waiting for start-up, signing in, letting
// the replay of the log lines run out.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';

import { launchBrowser, missingReason, sleep } from './harness.mjs';
import { expectView, look, until } from './dom.mjs';

// One browser for the whole file. What the suite needs and does not find
// fails it with the reason, rather than leaving it out unnoticed.
export function useBrowser() {
  const shared = { browser: null, skip: false };
  before(async () => {
    const missing = missingReason();
    if (missing) throw new Error(`the browser tests cannot run: ${missing}`);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    if (shared.browser) await shared.browser.close();
  });
  return shared;
}

// Start-up has built the main page with the login view active.
export async function mainPageReady(s) {
  await expectView(s.page, 'login', { timeout: 10000 });
}

// The message line: { text, kind } with kind "", "ok", "err" or "warn".
export async function sidebarMessage(s) {
  const l = await look(s.page, '#sidebar-msg');
  if (!l.exists) return null;
  const kinds = l.classes.filter((c) => c !== 'sidebar-msg');
  return { text: l.text, kind: kinds.join(' ') };
}

// Waits for the replay of the log lines that follows a successful check at
// start-up, then lets it run out and its last (ok) line clear.
export async function drainReplay(s) {
  await s.fake.waitFor('addons', 1, 15000);
  const started = await until(
    () => sidebarMessage(s),
    (m) => m && m.text.startsWith('=== Quorvane v'),
    { timeout: 10000 },
  );
  assert.ok(started && started.text.startsWith('=== Quorvane v'), `the log replay did not start: ${JSON.stringify(started)}`);
  for (let i = 0; i < 100; i++) {
    const m = await sidebarMessage(s);
    if (m.kind === 'ok') break;
    await s.tick(1000, 20);
  }
  await s.tick(5000, 50);
  const m = await sidebarMessage(s);
  assert.deepEqual(m, { text: '', kind: '' }, 'the sidebar message line after the replay');
}

// Fills the login form and clicks the button.
export async function submitLogin(s, { user = 'kim', password = 'pw', remember = false, auto = false } = {}) {
  const page = s.page;
  await page.fill('#inp-username', user);
  await page.fill('#inp-password', password);
  await page.setChecked('#inp-remember', remember);
  await page.setChecked('#inp-auto', auto);
  await page.click('#btn-login');
}

// Signs in and waits for the home view.
export async function signIn(s, options) {
  await submitLogin(s, options);
  await expectView(s.page, 'home');
}

// Real time for answers that have no visible effect to arrive.
export const settle = (ms = 300) => sleep(ms);
