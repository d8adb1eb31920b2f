// The settings view and the gear menu's cache and folder items.
import { call, errorText, fireAndForget } from './bridge.js';
import { byId, h } from './dom.js';
import { clientTypeOrDefault, gameFolder, state } from './state.js';
import { checkbox, field, setBusy, showFormMessage, showSidebarMessage } from './ui.js';

export function settingsView() {
  return h(
    'div',
    { class: 'settings-wrap' },
    h('h2', {}, '설정'),
    field('저장된 아이디', h('input', { type: 'text', id: 'set-username' })),
    h('div', { class: 'checks' }, checkbox('set-remember', '아이디 기억'), checkbox('set-auto', '자동 로그인')),
    h('button', { id: 'btn-save-settings', class: 'btn-primary', on: { click: saveSettingsForm } }, '저장'),
    h('div', { id: 'settings-msg', class: 'msg' }),
  );
}

export function fillSettingsForm() {
  const s = state.uiSettings || {};
  byId('set-username').value = s.username ?? '';
  byId('set-remember').checked = Boolean(s.remember_me);
  byId('set-auto').checked = Boolean(s.auto_login);
}

// The saved record drops the account id and the session token, so the next
// start does not restore this session.
export async function saveSettingsForm() {
  const record = {
    game_path: state.uiSettings?.game_path ?? '',
    username: byId('set-username').value,
    auto_login: byId('set-auto').checked,
    remember_me: byId('set-remember').checked,
  };
  const message = byId('settings-msg');
  try {
    await call('SaveSettings', record);
    state.uiSettings = record;
    showFormMessage(message, '저장되었습니다.', 'ok');
  } catch (error) {
    showFormMessage(message, errorText(error), 'err');
  }
}

export async function clearGameCache(item) {
  const folder = gameFolder();
  if (!folder) {
    showSidebarMessage('게임 폴더를 확인할 수 없습니다.', 'err');
    return;
  }
  setBusy(item, true, '삭제 중...');
  try {
    await call('ClearCache', folder, clientTypeOrDefault());
    showSidebarMessage('캐시 삭제 완료 ✓', 'ok');
  } catch (error) {
    showSidebarMessage(`캐시 삭제 실패: ${errorText(error)}`, 'err');
  } finally {
    setBusy(item, false);
  }
}

export function openGameFolder() {
  const folder = gameFolder();
  if (folder) fireAndForget('OpenFolder', folder);
}
