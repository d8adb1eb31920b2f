// Shared pieces of the main page: the sidebar message line, form messages,
// busy buttons, the view switch and the gear menu.
import { byId, h } from './dom.js';
import { startOnce, stopTimer, timers } from './timers.js';

const messageKinds = ['ok', 'err', 'warn'];

function kindClass(base, kind) {
  return messageKinds.includes(kind) ? `${base} ${kind}` : base;
}

// A neutral message stays until replaced; ok, err and warn vanish after 5 s.
export function showSidebarMessage(message, kind = '') {
  const line = byId('sidebar-msg');
  if (!line) return;
  stopTimer(timers.messageClear);
  // A download reports thousands of pieces a second, mostly with the same
  // text: the line is only touched when it changes.
  const text = message ?? '';
  const className = kindClass('sidebar-msg', kind);
  if (line.textContent !== text) line.textContent = text;
  if (line.className !== className) line.className = className;
  if (line.textContent && messageKinds.includes(kind)) {
    startOnce(timers.messageClear, () => {
      line.textContent = '';
      line.className = 'sidebar-msg';
    });
  }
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
  byId(`view-${name}`)?.classList.add('active');
  byId(`nav-${name}`)?.classList.add('active');
  if (name !== 'home') stopTimer(timers.notices);
  viewEntries.get(name)?.();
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
  byId('btn-gear')?.classList.remove('active');
}

export function bindGearMenu(itemActions) {
  const gear = byId('btn-gear');
  const menu = byId('gear-menu');
  gear.addEventListener('click', (event) => {
    event.stopPropagation();
    const open = menu.classList.toggle('hidden') === false;
    gear.classList.toggle('active', open);
  });
  document.addEventListener('click', closeGearMenu);
  for (const [id, action] of Object.entries(itemActions)) {
    byId(id).addEventListener('click', (event) => {
      event.stopPropagation();
      closeGearMenu();
      action(event.currentTarget);
    });
  }
}
