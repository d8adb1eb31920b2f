// The forced-update screen: replaces the whole page, downloads and installs
// the new launcher at once, and offers a retry when that fails.
import { call, errorText, on } from './bridge.js';
import { byId, h, lines, unbroken } from './dom.js';
import { partSeparator, percentOf, rateParts, rateText, text, updateProgressLabel } from './format.js';
import { state } from './state.js';
import { stopAllTimers } from './timers.js';

export function showUpdateScreen(info) {
  if (state.updateShown) return;
  state.updateShown = true;
  // Nothing of the main page runs behind this screen.
  stopAllTimers();
  byId('root').replaceChildren(
    h(
      'div',
      { class: 'update-screen' },
      h(
        'div',
        { class: 'update-box' },
        h('div', { class: 'logo-icon' }, '⚔'),
        h('div', { class: 'logo-text' }, 'Quorvane'),
        h('div', { class: 'upd-badge' }, '필수 업데이트'),
        h('div', { class: 'upd-ver' }, `v${text(state.launcherVersion)} → `, h('strong', {}, `v${text(info.version)}`)),
        h('p', { class: 'upd-notes' }, ...lines(text(info.notes))),
        h(
          'div',
          { class: 'upd-progress-wrap' },
          h(
            'div',
            {
              id: 'upd-bar',
              class: 'progress-bar',
              role: 'progressbar',
              'aria-label': '업데이트 다운로드',
              'aria-valuemin': '0',
              'aria-valuemax': '100',
              'aria-valuenow': '0',
            },
            h('div', { id: 'upd-fill', class: 'progress-fill' }),
          ),
          // The size and, beside it, speed and time left when the backend tells them.
          h(
            'div',
            { class: 'upd-progress-row' },
            h('div', { id: 'upd-label', class: 'progress-label' }, '다운로드 준비 중...'),
            h('div', { id: 'upd-rate', class: 'progress-label upd-rate' }),
          ),
        ),
        h('div', { id: 'upd-status', class: 'upd-status' }),
      ),
    ),
  );
  on('update:progress', showProgress);
  runUpdate(text(info.download_url), text(info.file_hash));
}

function showProgress(event) {
  // Events that arrive after the failure was shown must not hide it.
  if (state.updateFailed) return;
  const e = event || {};
  const percent = percentOf(e.downloaded, e.total);
  const label = updateProgressLabel(e.downloaded, e.total);
  byId('upd-fill').style.width = `${percent}%`;
  byId('upd-label').textContent = label;
  const rate = rateText(e);
  const rateLine = byId('upd-rate');
  if (rateLine.textContent !== rate) rateLine.replaceChildren(...unbroken(rateParts(e), partSeparator));
  const bar = byId('upd-bar');
  bar.setAttribute('aria-valuenow', String(percent));
  bar.setAttribute('aria-valuetext', label);
}

export async function runUpdate(downloadUrl, fileHash) {
  const status = byId('upd-status');
  status.textContent = '서버에서 최신 버전을 다운로드하고 있습니다...';
  try {
    await call('ApplyUpdate', downloadUrl, fileHash);
  } catch (error) {
    state.updateFailed = true;
    const retry = h('button', { class: 'btn-primary upd-retry', on: { click: () => window.location.reload() } }, '다시 시도');
    status.replaceChildren(h('span', { class: 'upd-error', role: 'alert' }, `업데이트 실패: ${errorText(error)}`), h('br'), retry);
    byId('upd-label').textContent = '업데이트 실패';
    byId('upd-rate').textContent = '';
    retry.focus();
  }
}
