// The server status widget in the sidebar, and the automatic sign-out when
// the server stays away.
import { attempt } from './bridge.js';
import { byId } from './dom.js';
import { signOut } from './session.js';
import { state, statusFailureLimit } from './state.js';
import { showSidebarMessage } from './ui.js';

const looks = {
  online: '서버 온라인',
  maintenance: '점검 중',
  offline: '서버 오프라인',
};

function countFailure() {
  state.statusFailures += 1;
  if (state.loggedIn && state.statusFailures >= statusFailureLimit) {
    state.statusFailures = 0;
    showSidebarMessage('서버 연결이 끊어져 자동 로그아웃되었습니다.', 'warn');
    signOut();
  }
}

function showStatus(look, statusText, players) {
  const dot = byId('sw-dot');
  if (!dot) return;
  dot.className = `sw-dot ${look}`;
  byId('sw-status').textContent = statusText;
  byId('sw-players').textContent = players;
}

export async function refreshServerStatus() {
  if (!byId('sw-dot')) return;
  const answer = await attempt('GetServerStatus');
  if (state.updateShown) return;
  if (!answer.ok) {
    countFailure();
    showStatus('offline', '연결 불가', '');
    return;
  }
  const s = answer.value || {};
  if (s.online || s.maintenance) state.statusFailures = 0;
  else countFailure();
  const look = s.online ? 'online' : s.maintenance ? 'maintenance' : 'offline';
  showStatus(look, looks[look], s.online ? `접속 중 ${s.online_players ?? 0}명` : '');
}
