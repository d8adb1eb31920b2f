// The launch button's three looks, the launch and the watch of the running game.
import { attempt, errorText, call } from './bridge.js';
import { byId } from './dom.js';
import { gameFolder, hasKnownClient, state } from './state.js';
import { isRunning, startOnce, startRepeating, stopTimer, timers } from './timers.js';
import { showSidebarMessage } from './ui.js';

const looks = {
  idle: { label: '▶ 게임 시작', running: false },
  starting: { label: '시작 중...', running: false },
  running: { label: '● 게임 실행 중', running: true },
};

function launchButton() {
  return byId('btn-launch');
}

function isGameShownRunning() {
  return launchButton()?.classList.contains('btn-running') ?? false;
}

function setLook(name) {
  const button = launchButton();
  if (!button) return;
  const look = looks[name];
  button.textContent = look.label;
  button.classList.toggle('btn-running', look.running);
  if (name === 'idle') refreshLaunchButton();
  else button.disabled = true;
}

export function refreshLaunchButton() {
  const button = launchButton();
  if (!button) return;
  button.disabled = state.launching || !state.loggedIn || !hasKnownClient() || isGameShownRunning();
}

export async function startGame() {
  const folder = gameFolder();
  if (!folder) {
    showSidebarMessage('게임 폴더를 확인할 수 없습니다.', 'err');
    return;
  }
  if (state.launching) return;
  state.launching = true;
  setLook('starting');
  try {
    await call('LaunchGame', folder);
    state.launching = false;
    if (state.updateShown) return;
    showSidebarMessage('게임이 시작되었습니다!', 'ok');
    setLook('running');
    stopTimer(timers.gameWatch);
    const delay = state.clientType === 'classic' ? timers.gameWatchDelay.classicMs : timers.gameWatchDelay.ms;
    startOnce(timers.gameWatchDelay, () => {
      if (isGameShownRunning()) startGameWatch();
    }, delay);
  } catch (error) {
    state.launching = false;
    showSidebarMessage(errorText(error), 'err');
    setLook('idle');
  }
}

function startGameWatch() {
  startRepeating(timers.gameWatch, watchGame);
}

export function stopGameWatch() {
  stopTimer(timers.gameWatchDelay);
  stopTimer(timers.gameWatch);
}

// Entering the home view: the watch goes on if it was stopped, but never
// starts while the launch's delay still runs (the game may still be starting).
export function resumeGameWatch() {
  if (isGameShownRunning() && !isRunning(timers.gameWatch) && !isRunning(timers.gameWatchDelay)) startGameWatch();
}

export async function watchGame() {
  const answer = await attempt('IsGameRunning');
  // A failed question waits for the next tick; an answer that comes after
  // the look changed is stale.
  if (!answer.ok || answer.value !== false || !isGameShownRunning()) return;
  stopTimer(timers.gameWatch);
  setLook('idle');
  showSidebarMessage('게임이 종료되었습니다.', 'ok');
}
