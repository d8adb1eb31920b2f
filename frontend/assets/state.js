// The page's state, in one place.
import { isKnownClient } from './format.js';

export const state = {
  uiSettings: null, // working copy of the settings record
  launcherVersion: null,
  serverName: null,
  clientType: '', // "tbc", "classic" or "" when the folder is no game folder
  loggedIn: false,
  currentAccount: null,
  integrityDone: false,
  integrityRunning: false,
  statusFailures: 0,
  logsReplayed: false,
  launching: false, // LaunchGame is under way
  repairing: false, // RepairFiles is under way: its progress may be shown
  syncingAddons: false, // SyncAddons is under way: its progress may be shown
  accountLoads: 0, // the latest account panel load; an older one must not draw
  // The forced-update screen replaced the page: answers of work begun before
  // it change nothing any more.
  updateShown: false,
  updateFailed: false,
};

export const statusFailureLimit = 2;

// The game folder is always the launcher's own folder.
export function gameFolder() {
  return (state.uiSettings && state.uiSettings.game_path) || '';
}

export function hasKnownClient() {
  return isKnownClient(state.clientType);
}

// The client type the integrity calls and the cache use.
export function clientTypeOrDefault() {
  return state.clientType || 'tbc';
}
