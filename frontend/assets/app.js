// The page's entry: the start-up sequence and the wiring of the main page.
import { loadAccountPanel, webLinks } from './account.js';
import { attempt, call, fireAndForget, on } from './bridge.js';
import { byId, h } from './dom.js';
import { onRepairOverall, onRepairProgress, onVerifyError, replayRecentLogs, runIntegrityCheck, validateGameFolder } from './integrity.js';
import { resumeGameWatch, startGame } from './launch.js';
import { loadNotices } from './notices.js';
import { mainPage, startingPage } from './page.js';
import { prefillLoginForm, restoreSession, signOut } from './session.js';
import { clearGameCache, fillSettingsForm, openGameFolder } from './settings.js';
import { hasKnownClient, state } from './state.js';
import { refreshServerStatus } from './status.js';
import { startRepeating, stopTimer, timers } from './timers.js';
import { bindGearMenu, focusFirstField, onViewEntered, showFolderWarnings, showView } from './ui.js';
import { showUpdateScreen } from './update.js';

function enterHome() {
  validateGameFolder().then(() => {
    if (hasKnownClient() && !state.integrityDone) runIntegrityCheck();
  });
  loadAccountPanel();
  loadNotices();
  startRepeating(timers.notices, loadNotices);
  resumeGameWatch();
}

async function checkForUpdate() {
  const answer = await attempt('CheckLauncherUpdate');
  if (!answer.ok || !answer.value || !answer.value.has_update) return;
  stopTimer(timers.updateCheck);
  stopTimer(timers.status);
  showUpdateScreen(answer.value);
}

function bindMainPage() {
  byId('nav-home').addEventListener('click', () => showView('home'));
  byId('nav-settings').addEventListener('click', () => {
    fillSettingsForm();
    showView('settings');
  });
  for (const [id, operation] of Object.entries(webLinks)) {
    byId(id).addEventListener('click', () => fireAndForget(operation));
  }
  byId('btn-launch').addEventListener('click', startGame);
  bindGearMenu({
    'btn-cache': clearGameCache,
    'btn-open-folder': openGameFolder,
    'btn-logout': signOut,
  });
  onViewEntered('home', enterHome);
}

async function boot() {
  byId('root').replaceChildren(startingPage());
  state.launcherVersion = await call('GetVersion');
  state.serverName = await call('GetServerName');
  state.uiSettings = (await call('LoadSettings')) || {};

  const update = await attempt('CheckLauncherUpdate');
  if (update.ok && update.value && update.value.has_update) {
    showUpdateScreen(update.value);
    return;
  }

  // The game folder is always the launcher's own folder.
  state.uiSettings.game_path = await call('ExeDir');

  byId('root').replaceChildren(mainPage());
  bindMainPage();
  focusFirstField(byId('view-login'));
  on('repair:progress', onRepairProgress);
  on('repair:overall', onRepairOverall);
  on('verify:error', onVerifyError);

  refreshServerStatus();
  startRepeating(timers.status, refreshServerStatus);
  startRepeating(timers.updateCheck, checkForUpdate);

  const folder = await validateGameFolder();
  showFolderWarnings(folder && folder.warnings);
  if (hasKnownClient()) {
    runIntegrityCheck().then((completed) => {
      if (completed) replayRecentLogs();
    });
  }
  const s = state.uiSettings;
  if (s.auto_login && s.session_token) restoreSession();
  else prefillLoginForm();
}

boot().catch((error) => {
  // Only a broken bridge gets here; say so instead of leaving a blank window.
  byId('root').replaceChildren(h('div', { class: 'boot-error' }, `런처를 시작할 수 없습니다: ${error}`));
});
