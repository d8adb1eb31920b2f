// The login view, signing in, restoring a saved session and signing out.
import { attempt, call, errorText, fireAndForget } from './bridge.js';
import { byId, h } from './dom.js';
import { refreshLaunchButton, stopGameWatch } from './launch.js';
import { state } from './state.js';
import { stopTimer, timers } from './timers.js';
import { checkbox, field, setBusy, setHidden, showFormMessage, showSidebarMessage, showView } from './ui.js';

export function loginView() {
  const password = h('input', {
    type: 'password',
    id: 'inp-password',
    placeholder: '비밀번호',
    autocomplete: 'current-password',
    on: {
      keydown: (event) => {
        // Enter that ends a Korean input composition is not a submit.
        if (event.key === 'Enter' && !event.isComposing) submitLogin();
      },
    },
  });
  return h(
    'div',
    { class: 'login-wrap' },
    h('h1', {}, '서버 로그인'),
    h('p', { class: 'sub' }, `${state.serverName ?? ''} 서버에 오신걸 환영합니다`),
    field('아이디', h('input', { type: 'text', id: 'inp-username', placeholder: '게임 아이디', autocomplete: 'username' })),
    field('비밀번호', password),
    h('div', { class: 'checks' }, checkbox('inp-remember', '아이디 기억'), checkbox('inp-auto', '자동 로그인')),
    h('button', { id: 'btn-login', class: 'btn-primary full', on: { click: submitLogin } }, '로그인'),
    h('div', { id: 'login-msg', class: 'msg' }),
    h(
      'div',
      { class: 'login-links' },
      h('span', {}, '계정이 없으신가요?'),
      h('button', { id: 'btn-register', class: 'btn-link', on: { click: () => fireAndForget('OpenRegister') } }, '가입하기'),
      // The dot is drawn by the stylesheet: decoration, not text to read.
      h('span', { class: 'login-link-sep', 'aria-hidden': 'true' }),
    ),
  );
}

export function prefillLoginForm() {
  const s = state.uiSettings || {};
  const name = byId('inp-username');
  if (!name || !s.remember_me || !s.username) return;
  name.value = s.username;
  byId('inp-remember').checked = true;
  byId('inp-auto').checked = Boolean(s.auto_login);
}

function showSignedIn() {
  state.loggedIn = true;
  setHidden(byId('main-nav'), false);
  setHidden(byId('btn-logout'), false);
  refreshLaunchButton();
}

export async function submitLogin() {
  const message = byId('login-msg');
  const button = byId('btn-login');
  const username = byId('inp-username').value.trim();
  const password = byId('inp-password').value;
  if (!username || !password) {
    showFormMessage(message, '아이디와 비밀번호를 입력하세요.', 'err');
    return;
  }
  if (button.disabled) return; // Enter while a login runs
  setBusy(button, true, '로그인 중...');
  try {
    const result = await call('Login', username, password, state.clientType);
    if (!result || !result.success) {
      showFormMessage(message, (result && result.message) || '로그인 실패', 'err');
      return;
    }
    state.currentAccount = result;
    Object.assign(state.uiSettings, {
      username,
      account_id: result.account_id ?? 0,
      session_token: result.session_token ?? '',
      remember_me: byId('inp-remember').checked,
      auto_login: byId('inp-auto').checked,
    });
    if (state.uiSettings.remember_me || state.uiSettings.auto_login) await call('SaveSettings', state.uiSettings);
    showSignedIn();
    showView('home');
  } catch (error) {
    showFormMessage(message, `서버 연결 오류: ${errorText(error)}`, 'err');
  } finally {
    setBusy(button, false);
  }
}

// Saves where the page has no failure branch of its own: the player is told,
// and nothing else changes.
async function saveSettingsQuietly() {
  const saved = await attempt('SaveSettings', state.uiSettings);
  if (!saved.ok) showSidebarMessage(`설정을 저장하지 못했습니다: ${saved.error}`, 'warn');
}

export async function restoreSession() {
  const s = state.uiSettings;
  await attempt('RestoreSession', s.session_token, s.account_id ?? 0);
  const info = await attempt('GetAccountInfo');
  if (state.updateShown) return;
  if (info.ok && info.value && info.value.success) {
    state.currentAccount = { account_id: s.account_id ?? 0, username: s.username ?? '', gmlevel: 0 };
    showSignedIn();
    if (state.clientType) fireAndForget('UpdateClientType', state.clientType);
    showView('home');
    return;
  }
  s.auto_login = false;
  s.session_token = '';
  await saveSettingsQuietly();
  prefillLoginForm();
}

export async function signOut() {
  if (state.updateShown) return;
  fireAndForget('Logout');
  Object.assign(state.uiSettings, { auto_login: false, session_token: '' });
  state.integrityDone = false;
  state.loggedIn = false;
  state.currentAccount = null;
  await saveSettingsQuietly();
  stopTimer(timers.notices);
  stopGameWatch();
  setHidden(byId('main-nav'), true);
  setHidden(byId('btn-logout'), true);
  refreshLaunchButton();
  showView('login');
  prefillLoginForm();
}
