// The main page's frame: the sidebar and the content area with its views.
import { h } from './dom.js';
import { homeView } from './home.js';
import { loginView } from './session.js';
import { settingsView } from './settings.js';
import { state } from './state.js';

const navButton = (id, label, extraClass = '') =>
  h('button', { id, class: extraClass ? `nav-btn ${extraClass}` : 'nav-btn' }, label);

function logoBlock() {
  return h(
    'div',
    { class: 'logo-wrap' },
    h('img', { class: 'logo-img', src: '/assets/logo.svg', alt: 'Ashveil' }),
    h('div', { class: 'logo-server-name' }, state.serverName ?? ''),
    h('div', { class: 'version' }, `v${state.launcherVersion ?? ''}`),
  );
}

function serverWidget() {
  return h(
    'div',
    { id: 'server-widget', class: 'server-widget' },
    h('span', { id: 'sw-dot', class: 'sw-dot' }),
    h(
      'div',
      { class: 'sw-info' },
      h('span', { id: 'sw-status', class: 'sw-status' }, '연결 중...'),
      h('span', { id: 'sw-players', class: 'sw-players' }),
    ),
  );
}

// The whole repair or addon sync: files, speed, time left and a bar of the
// bytes; shown from its first report to the end of the run.
function repairOverall() {
  return h(
    'div',
    { id: 'repair-overall', class: 'repair-overall hidden' },
    h(
      'div',
      {
        id: 'repair-overall-bar',
        class: 'progress-bar',
        role: 'progressbar',
        'aria-label': '전체 진행률',
        'aria-valuemin': '0',
        'aria-valuemax': '100',
        'aria-valuenow': '0',
      },
      h('div', { id: 'repair-overall-fill', class: 'progress-fill' }),
    ),
    h('div', { id: 'repair-overall-text', class: 'repair-overall-text' }),
  );
}

function launchBlock() {
  const item = (id, label, extraClass = '') =>
    h('button', { id, class: extraClass ? `gear-item ${extraClass}` : 'gear-item' }, label);
  return h(
    'div',
    { class: 'sidebar-bottom' },
    h(
      'div',
      { id: 'sidebar-launch', class: 'sidebar-launch' },
      h(
        'div',
        { class: 'sidebar-launch-row' },
        h('button', { id: 'btn-launch', class: 'btn-launch-side', disabled: true }, '▶ 게임 시작'),
        h(
          'button',
          { id: 'btn-gear', class: 'btn-gear', title: '메뉴', 'aria-label': '메뉴', 'aria-expanded': 'false', 'aria-controls': 'gear-menu' },
          '⚙',
        ),
        h(
          'div',
          { id: 'gear-menu', class: 'gear-menu hidden' },
          item('btn-cache', '🗑 캐시 삭제'),
          item('btn-open-folder', '📂 폴더 열기'),
          item('btn-logout', '↩ 로그아웃', 'gear-logout hidden'),
        ),
      ),
      h('div', { id: 'folder-warning', class: 'sidebar-msg warn hidden' }),
      repairOverall(),
      h('div', { id: 'sidebar-msg', class: 'sidebar-msg' }),
      // For screen readers: what changed (a repair's start and end, a
      // failure), not every step, and the repair's progress as a value.
      h('div', { id: 'sidebar-live', class: 'sr-only', role: 'status', 'aria-live': 'polite' }),
      h('div', {
        id: 'repair-progress',
        class: 'sr-only',
        role: 'progressbar',
        'aria-label': '복구 진행률',
        'aria-valuemin': '0',
        'aria-valuemax': '100',
        hidden: true,
      }),
    ),
  );
}

// What the window shows while the start-up's first calls run: the logo and
// a neutral line, never a blank page.
export function startingPage() {
  return h(
    'div',
    { class: 'app' },
    h(
      'aside',
      { class: 'sidebar' },
      h('div', { class: 'logo-wrap' }, h('img', { class: 'logo-img', src: '/assets/logo.svg', alt: 'Ashveil' })),
      h('div', { class: 'sidebar-spacer' }),
      h('div', { class: 'sidebar-bottom' }, h('div', { class: 'sidebar-msg', role: 'status' }, '서버 확인 중...')),
    ),
    h('main', { class: 'content' }),
  );
}

export function mainPage() {
  return h(
    'div',
    { class: 'app' },
    h(
      'aside',
      { class: 'sidebar' },
      logoBlock(),
      serverWidget(),
      h(
        'nav',
        { class: 'nav-links', 'aria-label': '사이트' },
        navButton('btn-shop', '🛒 포인트샵', 'nav-link'),
        navButton('btn-board', '📋 공지사항', 'nav-link'),
        navButton('btn-friends', '👥 친구', 'nav-link'),
      ),
      h(
        'nav',
        { id: 'main-nav', class: 'nav hidden', 'aria-label': '화면' },
        navButton('nav-home', '🏠 홈', 'active'),
        navButton('nav-settings', '⚙ 설정'),
      ),
      h('div', { class: 'sidebar-spacer' }),
      launchBlock(),
    ),
    h(
      'main',
      { class: 'content' },
      h('section', { id: 'view-login', class: 'view active' }, loginView()),
      h('section', { id: 'view-home', class: 'view' }, homeView()),
      h('section', { id: 'view-settings', class: 'view' }, settingsView()),
    ),
  );
}
