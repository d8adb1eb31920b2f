// The notices panel of the home view.
import { attempt, fireAndForget } from './bridge.js';
import { byId, h } from './dom.js';
import { formatDate, previewText, text } from './format.js';

export const noticesShown = 10;

function noticeLine(message) {
  return h('div', { class: 'notice-empty' }, message);
}

function noticeItem(notice) {
  const n = notice || {};
  const pinned = n.notice_type === 'critical';
  const content = text(n.content);
  const url = text(n.url);
  return h(
    'div',
    { class: pinned ? 'notice-item notice-pin' : 'notice-item' },
    h(
      'div',
      { class: 'notice-header' },
      h('span', { class: 'notice-title', title: text(n.title) }, (pinned ? '📌 ' : '') + text(n.title)),
      h('span', { class: 'notice-meta' }, formatDate(n.created_at)),
    ),
    content && h('div', { class: 'notice-preview' }, previewText(content)),
    url &&
      h('button', { class: 'notice-link', dataset: { url }, on: { click: () => fireAndForget('OpenURL', url) } }, '자세히 보기 →'),
  );
}

export async function loadNotices() {
  if (!byId('notices-list')) return;
  const answer = await attempt('GetNotices');
  const list = byId('notices-list');
  if (!list) return;
  if (!answer.ok) {
    list.replaceChildren(noticeLine('공지사항을 불러올 수 없습니다.'));
    return;
  }
  const notices = Array.isArray(answer.value) ? answer.value : [];
  if (notices.length === 0) {
    list.replaceChildren(noticeLine('공지사항이 없습니다.'));
    return;
  }
  list.replaceChildren(...notices.slice(0, noticesShown).map(noticeItem));
}
