// The account panel of the home view: who is signed in, counters, friends.
import { attempt, fireAndForget } from './bridge.js';
import { byId, h, pressable } from './dom.js';
import { className, formatDate, formatLastSeen, text } from './format.js';
import { state } from './state.js';

export async function loadAccountPanel() {
  if (!byId('account-info')) return;
  // Only the latest load may draw: an older one can finish later.
  const generation = ++state.accountLoads;
  const name = text(state.currentAccount?.username || state.uiSettings?.username || '');
  const staffLevel = Number(state.currentAccount?.gmlevel) || 0;
  renderAccountPanel({ name, staffLevel });
  if (!name) return;
  const [info, notifications, friends] = await Promise.all([
    attempt('GetAccountInfo'),
    attempt('GetNotifications'),
    attempt('GetFriends'),
  ]);
  if (generation !== state.accountLoads || state.updateShown) return;
  const succeeded = (answer) => (answer.ok && answer.value && answer.value.success ? answer.value : null);
  const notified = succeeded(notifications);
  renderAccountPanel({
    name,
    staffLevel,
    account: succeeded(info),
    attendance: notified ? Boolean(notified.attended_today) : undefined,
    friends: succeeded(friends),
  });
}

function staffBadge(level) {
  if (level >= 3) return h('span', { class: 'badge-gm badge-admin' }, '관리자');
  if (level >= 1) return h('span', { class: 'badge-gm' }, 'GM');
  return null;
}

function clientBadge() {
  if (state.clientType === 'tbc') return h('span', { class: 'badge-version badge-ver-tbc' }, '2.4.3');
  if (state.clientType === 'classic') return h('span', { class: 'badge-version badge-ver-classic' }, '2.5.3');
  return null;
}

function attendanceBadge(attendance) {
  if (attendance === true) return h('span', { class: 'acct-attend ok' }, '✓ 출석완료');
  if (attendance === false) return h('span', { class: 'acct-attend no' }, '📅 출석미완료');
  return null;
}

function initial(name) {
  const first = Array.from(name)[0];
  return first ? first.toUpperCase() : '?';
}

function hero(name, staffLevel, attendance) {
  return h(
    'div',
    { class: 'acct-hero', ...pressable(() => fireAndForget('OpenAccountPage')) },
    h('div', { class: 'acct-avatar' }, initial(name)),
    h(
      'div',
      { class: 'acct-hero-body' },
      h('div', { class: 'acct-hero-name' }, h('span', { class: 'acct-name', title: name }, name), staffBadge(staffLevel)),
      h('div', { class: 'acct-hero-badges' }, clientBadge(), attendanceBadge(attendance)),
    ),
  );
}

const loadingValue = () => h('span', { class: 'acct-stat-loading' }, '…');
const countBadge = (n) => h('span', { class: 'mail-badge' }, String(n));

function stat(icon, ...value) {
  return h('div', { class: 'acct-stat' }, h('span', { class: 'acct-stat-icon' }, icon), ...value);
}

function pointsValue(points) {
  if (points == null) return loadingValue();
  return h('span', { class: 'acct-stat-val' }, Number(points).toLocaleString());
}

function mailValue(unread) {
  if (unread == null) return loadingValue();
  if (Number(unread) > 0) return countBadge(unread);
  return h('span', { class: 'acct-stat-muted' }, '없음');
}

function friendsStat(friends) {
  const value = friends
    ? [
        h('span', { class: 'acct-stat-val' }, `${listOf(friends.friends).filter((f) => f && f.online).length}명`),
        listOf(friends.received).length > 0 ? countBadge(listOf(friends.received).length) : null,
      ]
    : [loadingValue()];
  return h(
    'div',
    {
      id: 'acct-friends-stat',
      class: 'acct-stat acct-stat-clickable',
      ...pressable((event) => {
        event.stopPropagation();
        fireAndForget('OpenFriends');
      }),
    },
    h('span', { class: 'acct-stat-icon' }, '👥'),
    ...value,
  );
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function friendRow(friend) {
  const f = friend || {};
  const charName = text(f.char_name);
  const display = charName || text(f.username);
  const detail = charName ? `Lv.${text(f.level)} ${className(f.class)}` : '(캐릭터 없음)';
  const status = f.online ? '접속 중' : formatLastSeen(f.last_seen);
  return h(
    'div',
    {
      class: 'friend-row',
      dataset: { char: display },
      title: display,
      ...pressable(() => display && fireAndForget('OpenCharacterProfile', display)),
    },
    h('span', { class: f.online ? 'friend-dot on' : 'friend-dot off' }),
    h(
      'div',
      { class: 'friend-info' },
      h('div', { class: 'friend-name' }, display),
      h('div', { class: 'friend-meta' }, `${detail} \u00b7 ${status}`),
    ),
    h('span', { class: 'friend-profile-btn' }, '보기'),
  );
}

function friendsList(friends) {
  const note = (...content) => h('div', { class: 'friends-inline-empty' }, ...content);
  let rows;
  if (!friends) rows = [note('불러오는 중...')];
  else {
    const all = listOf(friends.friends);
    if (all.length === 0) rows = [note('아직 친구가 없습니다.', h('br'), '웹에서 친구를 추가해보세요.')];
    else rows = [...all.filter((f) => f && f.online), ...all.filter((f) => !(f && f.online))].map(friendRow);
  }
  return h('div', { class: 'friends-inline-list' }, ...rows);
}

export function renderAccountPanel({ name, staffLevel, account = null, attendance, friends = null }) {
  const panel = byId('account-info');
  if (!panel) return;
  const parts = [hero(name, staffLevel, attendance)];
  if (account) {
    parts.push(
      h(
        'div',
        { class: 'acct-stats' },
        stat('💰', pointsValue(account.points)),
        stat('✉', mailValue(account.unread_mail)),
        friendsStat(friends),
      ),
    );
    if (text(account.last_login)) {
      parts.push(h('div', { class: 'acct-last-login' }, `마지막 접속 ${formatDate(account.last_login)}`));
    }
    const status = text(account.account_status);
    if (status && status !== 'active') parts.push(h('div', { class: 'acct-warn-row', title: status }, status));
  }
  parts.push(h('div', { class: 'friends-inline-title' }, '👥 친구'), friendsList(friends));
  panel.replaceChildren(...parts);
}

// The sidebar's links to the server's web pages.
export const webLinks = {
  'btn-shop': 'OpenShop',
  'btn-board': 'OpenBoard',
  'btn-friends': 'OpenFriends',
};
