// Shared pieces of the main page: the sidebar message line, form messages,
// busy buttons, the view switch and the gear menu.
import { byId, h, unbroken } from './dom.js';
import { overallProgressParts, overallProgressText, partSeparator, percentOf } from './format.js';
import { startOnce, stopTimer, timers } from './timers.js';

const messageKinds = ['ok', 'err', 'warn'];

function kindClass(base, kind) {
  return messageKinds.includes(kind) ? `${base} ${kind}` : base;
}

// A neutral message stays until replaced; ok, err and warn vanish after 5 s.
// Screen readers hear the outcomes (ok, err, warn) and what the caller
// announces, never the steps in between.
export function showSidebarMessage(message, kind = '', { announce = false } = {}) {
  const line = byId('sidebar-msg');
  if (!line) return;
  stopTimer(timers.messageClear);
  // A download reports thousands of pieces a second, mostly with the same
  // text: the line is only touched when it changes.
  const text = message ?? '';
  const className = kindClass('sidebar-msg', kind);
  if (line.textContent !== text) {
    line.textContent = text;
    // A text longer than the room left scrolls; the whole of it on hover too.
    line.title = text;
  }
  if (line.className !== className) line.className = className;
  if (text && (announce || messageKinds.includes(kind))) announceStatus(text);
  if (line.textContent && messageKinds.includes(kind)) {
    startOnce(timers.messageClear, () => {
      line.textContent = '';
      line.title = '';
      line.className = 'sidebar-msg';
    });
  }
}

function announceStatus(text) {
  const live = byId('sidebar-live');
  if (live) live.textContent = text;
}

// The repair's progress for screen readers; null hides it.
export function showRepairProgress(percent, label = '') {
  const bar = byId('repair-progress');
  if (!bar) return;
  if (percent == null) {
    bar.hidden = true;
    bar.removeAttribute('aria-valuenow');
    bar.removeAttribute('aria-valuetext');
    return;
  }
  bar.hidden = false;
  const value = String(Math.round(percent));
  if (bar.getAttribute('aria-valuenow') !== value) bar.setAttribute('aria-valuenow', value);
  if (bar.getAttribute('aria-valuetext') !== label) bar.setAttribute('aria-valuetext', label);
}

// The whole run's line and bar beside the file line; null hides them. Not
// announced: the live region hears the start, the end and failures only.
export function showOverallProgress(event) {
  const box = byId('repair-overall');
  if (!box) return;
  const bar = byId('repair-overall-bar');
  const fill = byId('repair-overall-fill');
  if (event == null) {
    box.classList.add('hidden');
    // The next run's bar starts empty rather than easing back from this one.
    bar.setAttribute('aria-valuenow', '0');
    bar.removeAttribute('aria-valuetext');
    fill.style.width = '0%';
    return;
  }
  const line = overallProgressText(event);
  const percent = String(percentOf(event.bytes_done, event.bytes_total));
  const label = byId('repair-overall-text');
  if (label.textContent !== line) label.replaceChildren(...unbroken(overallProgressParts(event), partSeparator));
  if (bar.getAttribute('aria-valuenow') !== percent) bar.setAttribute('aria-valuenow', percent);
  if (bar.getAttribute('aria-valuetext') !== line) bar.setAttribute('aria-valuetext', line);
  if (fill.style.width !== `${percent}%`) fill.style.width = `${percent}%`;
  box.classList.remove('hidden');
}

// What the launcher found wrong with its own folder: a line of its own that
// stays, since the message line above it is replaced all the time.
export function showFolderWarnings(warnings) {
  const box = byId('folder-warning');
  if (!box) return;
  const list = Array.isArray(warnings) ? warnings.filter((w) => typeof w === 'string' && w) : [];
  box.replaceChildren(...list.map((w) => h('div', {}, w)));
  box.classList.toggle('hidden', list.length === 0);
}

export function showFormMessage(element, message, kind) {
  if (!element) return;
  element.textContent = message ?? '';
  element.className = kindClass('msg', kind);
}

const labelsBeforeBusy = new WeakMap();

export function setBusy(button, busy, busyLabel) {
  if (!button) return;
  if (busy) {
    if (!labelsBeforeBusy.has(button)) labelsBeforeBusy.set(button, button.textContent);
    button.disabled = true;
    button.textContent = busyLabel;
    return;
  }
  button.disabled = false;
  if (labelsBeforeBusy.has(button)) {
    button.textContent = labelsBeforeBusy.get(button);
    labelsBeforeBusy.delete(button);
  }
}

// Work that entering a view brings with it, registered by the page's entry.
const viewEntries = new Map();

export function onViewEntered(name, fn) {
  viewEntries.set(name, fn);
}

export function showView(name) {
  for (const el of document.querySelectorAll('.view, .nav-btn')) el.classList.remove('active');
  const view = byId(`view-${name}`);
  view?.classList.add('active');
  byId(`nav-${name}`)?.classList.add('active');
  if (name !== 'home') stopTimer(timers.notices);
  focusFirstField(view);
  viewEntries.get(name)?.();
}

// The keyboard starts where the view's form does.
export function focusFirstField(view) {
  view?.querySelector('input:not([disabled])')?.focus();
}

export function setHidden(element, hidden) {
  element?.classList.toggle('hidden', hidden);
}

// Form pieces shared by the login and settings views.
export function field(label, input) {
  return h('div', { class: 'field' }, h('label', { for: input.id }, label), input);
}

export function checkbox(id, label) {
  return h('label', {}, h('input', { type: 'checkbox', id }), h('span', {}, label));
}

// The gear menu: the gear toggles it, any other click closes it, an item
// closes it and then runs its action.
function closeGearMenu() {
  byId('gear-menu')?.classList.add('hidden');
  const gear = byId('btn-gear');
  gear?.classList.remove('active');
  gear?.setAttribute('aria-expanded', 'false');
}

function gearMenuOpen() {
  const menu = byId('gear-menu');
  return Boolean(menu && !menu.classList.contains('hidden'));
}

export function bindGearMenu(itemActions) {
  const gear = byId('btn-gear');
  const menu = byId('gear-menu');
  gear.addEventListener('click', (event) => {
    event.stopPropagation();
    const open = menu.classList.toggle('hidden') === false;
    gear.classList.toggle('active', open);
    gear.setAttribute('aria-expanded', String(open));
  });
  document.addEventListener('click', closeGearMenu);
  // Escape closes the menu and gives the keyboard back to the gear.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !gearMenuOpen()) return;
    closeGearMenu();
    byId('btn-gear')?.focus();
  });
  for (const [id, action] of Object.entries(itemActions)) {
    byId(id).addEventListener('click', (event) => {
      event.stopPropagation();
      closeGearMenu();
      action(event.currentTarget);
    });
  }
}
