// Waiting assertions on the page: poll until the DOM shows what is expected,
// else fail with what it showed instead.
import assert from 'node:assert/strict';

import { sleep } from './harness.mjs';

const DEFAULT_WAIT = 8000;

// One snapshot of an element, or { exists: false }.
export async function look(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return { exists: false };
    const style = getComputedStyle(el);
    const rect = el.getBoundingClientRect();
    return {
      exists: true,
      text: el.textContent,
      html: el.innerHTML,
      className: el.className,
      classes: [...el.classList],
      disabled: !!el.disabled,
      visible: style.display !== 'none' && style.visibility !== 'hidden' && rect.width > 0 && rect.height > 0,
      value: 'value' in el ? el.value : undefined,
      checked: 'checked' in el ? el.checked : undefined,
    };
  }, selector);
}

// Polls `probe` until `accept(value)` holds; the last value either way.
export async function until(probe, accept, { timeout = DEFAULT_WAIT, interval = 40 } = {}) {
  const deadline = Date.now() + timeout;
  let value = await probe();
  while (!accept(value) && Date.now() < deadline) {
    await sleep(interval);
    value = await probe();
  }
  return value;
}

const matches = (actual, expected) =>
  expected instanceof RegExp ? typeof actual === 'string' && expected.test(actual) : actual === expected;

// The element's textContent becomes `expected` (a string or a RegExp).
export async function expectText(page, selector, expected, options) {
  const got = await until(() => look(page, selector), (l) => l.exists && matches(l.text, expected), options);
  if (!got.exists) assert.fail(`${selector}: expected text ${JSON.stringify(String(expected))}, but the element does not exist`);
  if (expected instanceof RegExp) assert.match(got.text, expected, `${selector} text`);
  else assert.equal(got.text, expected, `${selector} text`);
  return got;
}

// The element shows `expected` text and carries exactly `classes` (in any order).
export async function expectMessage(page, selector, expected, classes, options) {
  const want = [...classes].sort().join(' ');
  const got = await until(
    () => look(page, selector),
    (l) => l.exists && matches(l.text, expected) && [...l.classes].sort().join(' ') === want,
    options,
  );
  assert.ok(got.exists, `${selector} does not exist`);
  if (expected instanceof RegExp) assert.match(got.text, expected, `${selector} text`);
  else assert.equal(got.text, expected, `${selector} text`);
  assert.equal([...got.classes].sort().join(' '), want, `${selector} classes (text ${JSON.stringify(got.text)})`);
  return got;
}

export async function expectClasses(page, selector, classes, options) {
  const want = [...classes].sort().join(' ');
  const got = await until(() => look(page, selector), (l) => l.exists && [...l.classes].sort().join(' ') === want, options);
  assert.ok(got.exists, `${selector} does not exist`);
  assert.equal([...got.classes].sort().join(' '), want, `${selector} classes`);
  return got;
}

export async function expectVisible(page, selector, visible = true, options) {
  const got = await until(() => look(page, selector), (l) => (l.exists && l.visible) === visible, options);
  assert.equal(got.exists && got.visible, visible, `${selector} should be ${visible ? 'shown' : 'hidden'}`);
  return got;
}

export async function expectMissing(page, selector, options) {
  const got = await until(() => look(page, selector), (l) => !l.exists, options);
  assert.equal(got.exists, false, `${selector} should not exist`);
}

// The view that carries `active`.
export async function expectView(page, name, options) {
  const views = () =>
    page.evaluate(() => [...document.querySelectorAll('.view.active')].map((v) => v.id));
  const got = await until(views, (v) => v.length === 1 && v[0] === `view-${name}`, options);
  assert.deepEqual(got, [`view-${name}`], 'active view');
}

// Texts of every element matching `selector`, in document order.
export async function texts(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent), selector);
}

// Waits until the condition function (run in node) returns true.
export async function expectEventually(probe, description, options) {
  const got = await until(probe, (v) => !!v, options);
  assert.ok(got, description);
}

// A button's look: text, disabled, classes.
export async function expectButton(page, selector, { text, disabled, classes }, options) {
  const ok = (l) =>
    l.exists &&
    (text === undefined || l.text === text) &&
    (disabled === undefined || l.disabled === disabled) &&
    (classes === undefined || [...l.classes].sort().join(' ') === [...classes].sort().join(' '));
  const got = await until(() => look(page, selector), ok, options);
  assert.ok(got.exists, `${selector} does not exist`);
  if (text !== undefined) assert.equal(got.text, text, `${selector} text`);
  if (disabled !== undefined) assert.equal(got.disabled, disabled, `${selector} disabled`);
  if (classes !== undefined) assert.equal([...got.classes].sort().join(' '), [...classes].sort().join(' '), `${selector} classes`);
  return got;
}

// Holds for `ms` of real time that the probe keeps accepting (for "nothing happens").
export async function expectStays(probe, accept, ms, description) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const v = await probe();
    assert.ok(accept(v), `${description}: ${JSON.stringify(v)}`);
    await sleep(50);
  }
}

// Records each text and class list the element takes from now on; the
// returned function reads the record.
export async function recordTexts(page, selector) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const seen = [];
    const note = () => seen.push({ text: el.textContent, classes: [...el.classList] });
    new MutationObserver(note).observe(el, { childList: true, characterData: true, subtree: true, attributeFilter: ['class'] });
    window.__recorded = { ...window.__recorded, [sel]: seen };
  }, selector);
  return () => page.evaluate((sel) => window.__recorded[sel].slice(), selector);
}
