// Every timer of the page is started and stopped here. Starting a timer first
// stops an earlier one of the same name, so at most one of each runs.

export const timers = {
  status: { name: 'statusTimer', ms: 30000 },
  updateCheck: { name: 'updateCheckTimer', ms: 300000 },
  notices: { name: 'noticesTimer', ms: 300000 },
  gameWatch: { name: 'gameWatchTimer', ms: 5000 },
  messageClear: { name: 'messageClearTimer', ms: 5000 },
  // One-shot: the game watch begins a while after the launch.
  gameWatchDelay: { name: 'gameWatchDelay', ms: 5000, classicMs: 12000 },
  // One-shot: the pause between two replayed log lines.
  replayPause: { name: 'replayPause', ms: 1000 },
};

const running = new Map();

export function startRepeating(timer, fn) {
  stopTimer(timer);
  running.set(timer.name, { id: setInterval(fn, timer.ms), repeating: true });
}

export function startOnce(timer, fn, ms = timer.ms) {
  stopTimer(timer);
  const id = setTimeout(() => {
    running.delete(timer.name);
    fn();
  }, ms);
  running.set(timer.name, { id, repeating: false });
}

export function stopTimer(timer) {
  const t = running.get(timer.name);
  if (!t) return;
  if (t.repeating) clearInterval(t.id);
  else clearTimeout(t.id);
  running.delete(timer.name);
}

export function isRunning(timer) {
  return running.has(timer.name);
}

export function stopAllTimers() {
  for (const name of [...running.keys()]) stopTimer({ name });
}

// Resolves when the one-shot timer fires; never, when it is stopped first
// (the update screen stops every timer, and with them what waited on one).
export function pause(timer) {
  return new Promise((resolve) => startOnce(timer, resolve));
}
