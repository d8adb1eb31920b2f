// Pure text helpers of the page: escaping, dates, relative times, labels.
// No DOM and no bridge here, so they can be tested in Node directly.

// Any value as text; absent values are empty.
export function text(value) {
  return value == null ? '' : String(value);
}

// For the rare place that builds markup: & first, then < > ".
export function escapeHtml(value) {
  return text(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// The first `limit` UTF-16 code units, never ending on half of a surrogate pair.
export function cutText(value, limit) {
  const s = text(value);
  if (s.length <= limit) return s;
  let end = limit;
  const last = s.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return s.slice(0, end);
}

// A notice's preview: 120 code units, then "..." when there was more.
export const previewLimit = 120;
export function previewText(content) {
  const s = text(content);
  return s.length > previewLimit ? cutText(s, previewLimit) + '...' : s;
}

const pad2 = (n) => String(n).padStart(2, '0');
const dotted = (y, m, d) => `${y}.${pad2(m)}.${pad2(d)}`;

// "2024-05-01 13:45:00" -> "2024.05.01" (local time). A text that is no date
// gives its first ten characters.
export function formatDate(value) {
  const s = text(value);
  if (!s) return '';
  // A bare date would be read as UTC midnight; it is a local date like the rest.
  const iso = /^\d{4}-\d{2}-\d{2}$/.test(s) ? s + 'T00:00:00' : s.replace(' ', 'T');
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return s.slice(0, 10);
  return dotted(d.getFullYear(), d.getMonth() + 1, d.getDate());
}

// Unix seconds -> "방금 전", "5분 전", "3시간 전", "2일 전", or the UTC date
// from 30 days on; 0 or absent -> "접속 기록 없음".
export function formatLastSeen(unixSeconds, nowMs = Date.now()) {
  const t = Number(unixSeconds);
  if (!unixSeconds || !Number.isFinite(t)) return '접속 기록 없음';
  const minutes = Math.max(0, Math.floor(nowMs / 1000 - t) / 60);
  if (minutes < 1) return '방금 전';
  if (minutes < 60) return `${Math.floor(minutes)}분 전`;
  const hours = minutes / 60;
  if (hours < 24) return `${Math.floor(hours)}시간 전`;
  const days = hours / 24;
  if (days < 30) return `${Math.floor(days)}일 전`;
  const d = new Date(t * 1000);
  return dotted(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate());
}

// Whole percent of a download; 0 while the size is unknown (0 or -1).
export function percentOf(downloaded, total) {
  const done = Number(downloaded) || 0;
  const all = Number(total) || 0;
  return all > 0 ? Math.round((done / all) * 100) : 0;
}

const MB = 1024 * 1024;

export function megabytes(bytes) {
  return ((Number(bytes) || 0) / MB).toFixed(1);
}

// "4.2 MB/s", under 1 MB/s "512 KB/s"; "" while the speed is not known.
export function speedText(bytesPerSecond) {
  const rate = Number(bytesPerSecond);
  if (!Number.isFinite(rate) || rate <= 0) return '';
  // Whole KB, never "0 KB/s" for a download that moves; 1023.6 KB is 1.0 MB.
  const kb = Math.max(1, Math.round(rate / 1024));
  return kb < 1024 ? `${kb} KB/s` : `${(rate / MB).toFixed(1)} MB/s`;
}

// "약 40초 남음", "약 3분 남음", "약 2시간 남음"; "" while not known. Each unit
// is rounded before the next is chosen, so 59.6 s reads "약 1분".
export function timeLeftText(seconds) {
  if (seconds == null || seconds === '') return '';
  const left = Number(seconds);
  if (!Number.isFinite(left) || left < 0) return '';
  const secs = Math.max(1, Math.round(left));
  if (secs < 60) return `약 ${secs}초 남음`;
  const minutes = Math.round(secs / 60);
  if (minutes < 60) return `약 ${minutes}분 남음`;
  return `약 ${Math.round(secs / 3600)}시간 남음`;
}

// The parts of a progress line are shown joined by this.
export const partSeparator = ' · ';

// ["4.2 MB/s", "약 2분 남음"]; none without a speed, and a time left
// without a speed is no estimate.
export function rateParts(event) {
  const e = event || {};
  const speed = speedText(e.bytes_per_second);
  if (!speed) return [];
  const left = timeLeftText(e.seconds_left);
  return left ? [speed, left] : [speed];
}

// "4.2 MB/s · 약 2분 남음"
export function rateText(event) {
  return rateParts(event).join(partSeparator);
}

// The whole run: ["12/340 파일", "4.2 MB/s", "약 2분 남음"].
export function overallProgressParts(event) {
  const e = event || {};
  return [`${Number(e.files_done) || 0}/${Number(e.files_total) || 0} 파일`, ...rateParts(e)];
}

// "12/340 파일 · 4.2 MB/s · 약 2분 남음"
export function overallProgressText(event) {
  return overallProgressParts(event).join(partSeparator);
}

// "1.5 MB / 3.0 MB (50%)"; a server that announced no length gives "알 수 없음".
export function updateProgressLabel(downloaded, total) {
  const all = Number(total);
  const totalText = all < 0 ? '알 수 없음' : `${megabytes(all)} MB`;
  return `${megabytes(downloaded)} MB / ${totalText} (${percentOf(downloaded, total)}%)`;
}

// "🔧 Data/x.MPQ (42%)"
export function repairProgressText(event) {
  const e = event || {};
  return `🔧 ${text(e.file)} (${percentOf(e.downloaded, e.total)}%)`;
}

// "2개 제거, 3개 교체" from a VerifyResult's problems.
export function repairSummary(problems) {
  const list = Array.isArray(problems) ? problems : [];
  const removed = list.filter((p) => p && p.status === 'unauthorized').length;
  const replaced = list.length - removed;
  const parts = [];
  if (removed > 0) parts.push(`${removed}개 제거`);
  if (replaced > 0) parts.push(`${replaced}개 교체`);
  return parts.join(', ');
}

// A replayed log line without its "YYYY/MM/DD hh:mm:ss [INFO]" stamp.
const infoStamp = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \[INFO\]\s+/;
export function stripLogStamp(line) {
  return text(line).replace(infoStamp, '').trim();
}

export const classNames = {
  1: '전사',
  2: '성기사',
  3: '사냥꾼',
  4: '도적',
  5: '사제',
  7: '주술사',
  8: '마법사',
  9: '흑마법사',
  11: '드루이드',
};

export function className(classNumber) {
  return Object.hasOwn(classNames, classNumber) ? classNames[classNumber] : '';
}

export const knownClientTypes = ['tbc', 'classic'];
export function isKnownClient(clientType) {
  return knownClientTypes.includes(clientType);
}
