// The game folder's client type, the integrity check with its automatic
// repair and addon sync, and the replay of this run's log lines.
import { attempt, call, errorText } from './bridge.js';
import { cutText, percentOf, repairProgressText, repairSummary, stripLogStamp } from './format.js';
import { refreshLaunchButton } from './launch.js';
import { clientTypeOrDefault, gameFolder, state } from './state.js';
import { pause, timers } from './timers.js';
import { showOverallProgress, showRepairProgress, showSidebarMessage } from './ui.js';

// Resolves with the check's answer (null when there was none).
export async function validateGameFolder() {
  const folder = gameFolder();
  if (!folder) return null;
  const answer = await attempt('ValidateGamePath', folder);
  if (!answer.ok) return null;
  const result = answer.value || {};
  state.clientType = result.is_valid ? result.client_type || '' : '';
  refreshLaunchButton();
  return result;
}

// Resolves true when the check completed without failure.
export async function runIntegrityCheck() {
  if (state.integrityDone || state.integrityRunning) return true;
  state.integrityRunning = true;
  const folder = gameFolder();
  const clientType = clientTypeOrDefault();
  try {
    const result = await call('VerifyFiles', folder, clientType);
    if (state.updateShown) return false;
    if (result && result.needs_repair) {
      showSidebarMessage(`🔧 자동 복구 중... (${repairSummary(result.problems)})`, '', { announce: true });
      state.repairing = true;
      try {
        await call('RepairFiles', folder, clientType);
      } finally {
        state.repairing = false;
        hideProgress();
      }
    }
  } catch (error) {
    showSidebarMessage(`검사/복구 오류: ${cutText(errorText(error), 50)}`, 'err');
    state.integrityRunning = false;
    return false;
  }
  state.integrityDone = true;
  if (state.updateShown) return false;
  state.syncingAddons = true;
  const addons = await attempt('SyncAddons', folder, clientType);
  state.syncingAddons = false;
  hideProgress();
  if (!addons.ok) console.error('애드온 동기화 실패(무시하고 진행):', addons.error);
  state.integrityRunning = false;
  return true;
}

// Progress that arrives after RepairFiles or SyncAddons answered (the
// browser shell sends events on another connection) must not hide what
// follows. Files download side by side: each event names its own file.
const downloading = () => state.repairing || state.syncingAddons;

function hideProgress() {
  showRepairProgress(null);
  showOverallProgress(null);
}

export function onRepairProgress(event) {
  if (!downloading()) return;
  const line = repairProgressText(event);
  showSidebarMessage(line);
  const e = event || {};
  showRepairProgress(percentOf(e.downloaded, e.total), line);
}

export function onRepairOverall(event) {
  if (!downloading()) return;
  showOverallProgress(event || {});
}

export function onVerifyError(message) {
  showSidebarMessage(`검사 오류: ${message ?? ''}`, 'err');
}

// Once per page load: this run's log lines one after another, the last as ok.
export async function replayRecentLogs() {
  if (state.logsReplayed) return;
  state.logsReplayed = true;
  const answer = await attempt('GetRecentLogs');
  if (!answer.ok) return;
  const lines = Array.isArray(answer.value) ? answer.value.map(stripLogStamp) : [];
  if (lines.length === 0) {
    showSidebarMessage('');
    return;
  }
  for (let i = 0; i < lines.length - 1; i += 1) {
    showSidebarMessage(lines[i]);
    await pause(timers.replayPause);
  }
  showSidebarMessage(lines[lines.length - 1], 'ok');
}
