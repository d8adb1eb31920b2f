// The home view's frame: notices at the left, the account panel at the right.
import { h } from './dom.js';

export function homeView() {
  return h(
    'div',
    { class: 'home-wrap' },
    h(
      'div',
      { class: 'home-body' },
      h(
        'div',
        { class: 'news-panel' },
        h('div', { class: 'panel-title' }, '📢 공지사항'),
        // Focusable, so the keyboard can scroll it too.
        h(
          'div',
          { id: 'notices-list', class: 'notices-list', tabindex: '0', role: 'region', 'aria-label': '공지사항 목록' },
          h('div', { class: 'notice-loading' }, '불러오는 중...'),
        ),
      ),
      h(
        'div',
        { class: 'account-panel' },
        h('div', { id: 'account-info', class: 'account-info' }, h('div', { class: 'acct-loading' }, '불러오는 중...')),
      ),
    ),
  );
}
