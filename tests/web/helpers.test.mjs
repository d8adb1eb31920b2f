// The page's pure text helpers, imported straight from the frontend sources.
// Dates are read in Seoul time, where a local and a UTC date differ.
process.env.TZ = 'Asia/Seoul';

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { REPO } from './harness.mjs';

// The page's text helpers live in one module; a helper that is not exported
// there fails its test rather than leaving it out.
const file = path.join(REPO, 'frontend', 'assets', 'format.js');
const load = async () => {
  assert.ok(fs.existsSync(file), `${file} is missing`);
  return import(pathToFileURL(file).href);
};
// The named exports of the module, each a function.
async function helpers(...names) {
  const mod = await load();
  for (const name of names) assert.equal(typeof mod[name], 'function', `format.js exports no function ${name}`);
  return mod;
}

// Runs `fn` with Date.now() fixed at `nowMs`.
function at(nowMs, fn) {
  const real = Date.now;
  Date.now = () => nowMs;
  try {
    return fn();
  } finally {
    Date.now = real;
  }
}

const NOW = Date.UTC(2025, 2, 10, 12, 0, 0); // 21:00 in Seoul
const nowSec = NOW / 1000;

test('formatLastSeen: relative ages, the UTC date from 30 days on, 0 and the future', async () => {
  const { formatLastSeen } = await helpers('formatLastSeen');
  const cases = [
    [nowSec - 59, '방금 전'],
    [nowSec - 60, '1분 전'],
    [nowSec - 3599, '59분 전'],
    [nowSec - 3600, '1시간 전'],
    [nowSec - 5400, '1시간 전'],
    [nowSec - 86399, '23시간 전'],
    [nowSec - 86400, '1일 전'],
    [nowSec - 29 * 86400 - 86399, '29일 전'],
    // 30 days back is 2025-02-08 12:00 UTC.
    [nowSec - 30 * 86400, '2025.02.08'],
    // 20:00 UTC on 2025-01-05 is already the 6th in Seoul; the UTC date counts.
    [Date.UTC(2025, 0, 5, 20, 0, 0) / 1000, '2025.01.05'],
    [0, '접속 기록 없음'],
    [undefined, '접속 기록 없음'],
    [null, '접속 기록 없음'],
    [nowSec + 3600, '방금 전'],
  ];
  for (const [value, want] of cases) {
    assert.equal(at(NOW, () => formatLastSeen(value, NOW)), want, `formatLastSeen(${value})`);
  }
});

test('formatDate: local date with dots, empty stays empty, no date keeps ten characters', async () => {
  const { formatDate } = await helpers('formatDate');
  const cases = [
    ['2025-03-09 08:30:00', '2025.03.09'],
    ['2024-12-31 23:59:59', '2024.12.31'],
    ['2025-01-05 00:00:01', '2025.01.05'],
    ['', ''],
    [undefined, ''],
    [null, ''],
    // No engine reads these as dates.
    ['곧 공개 예정입니다 (미정)', '곧 공개 예정입니다'],
    ['not a date at all', 'not a date'],
    ['2025-13-45 99:99:99', '2025-13-45'],
    ['abc', 'abc'],
  ];
  for (const [value, want] of cases) {
    assert.equal(formatDate(value), want, `formatDate(${JSON.stringify(value)})`);
  }
});

test('escapeHtml: text form first, & before the others, numbers unchanged', async () => {
  const { escapeHtml } = await helpers('escapeHtml');
  const cases = [
    [1234, '1234'],
    [0, '0'],
    ['<a href="x">&</a>', '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;'],
    ['&lt;', '&amp;lt;'],
    ['&amp;', '&amp;amp;'],
    ["it's", "it's"],
    ['평문', '평문'],
    ['', ''],
  ];
  for (const [value, want] of cases) {
    assert.equal(escapeHtml(value), want, `escapeHtml(${JSON.stringify(value)})`);
  }
});

test('progress labels: percent and megabytes', async () => {
  const mod = await helpers('updateProgressLabel');
  const cases = [
    [1572864, 3145728, /^1\.5 MB \/ 3\.0 MB \(50%\)$/],
    [0, 0, /^0\.0 MB \/ 0\.0 MB \(0%\)$/],
    [500, 0, /^0\.0 MB \/ 0\.0 MB \(0%\)$/],
    [3145728, 3145728, /^3\.0 MB \/ 3\.0 MB \(100%\)$/],
    // Rounded to the nearest whole percent, not cut.
    [2, 3, /\(67%\)$/],
    [1, 200, /\(1%\)$/],
    [1, 201, /\(0%\)$/],
    // No announced length: 0 %, the received size as usual.
    [1572864, -1, /^1\.5 MB \/ .*\(0%\)$/],
  ];
  for (const [downloaded, total, want] of cases) {
    assert.match(mod.updateProgressLabel(downloaded, total), want, `label(${downloaded}, ${total})`);
  }
});

test('speed, time left and the whole run: units, rounding, what is not known yet', async () => {
  const mod = await helpers('speedText', 'timeLeftText', 'rateText', 'overallProgressText', 'overallProgressParts');
  const MB = 1024 * 1024;
  const speeds = [
    [4.2 * MB, '4.2 MB/s'],
    [MB, '1.0 MB/s'],
    // The same megabyte as "1.5 MB / 3.0 MB": 1,000,000 bytes are under it.
    [1000000, '977 KB/s'],
    [512 * 1024, '512 KB/s'],
    // 1023.6 KB would read "1024 KB/s".
    [MB - 400, '1.0 MB/s'],
    [100, '1 KB/s'],
    [0, ''],
    [-5, ''],
    [null, ''],
    [undefined, ''],
    [NaN, ''],
  ];
  for (const [rate, want] of speeds) assert.equal(mod.speedText(rate), want, `speedText(${rate})`);
  const times = [
    [0.2, '약 1초 남음'],
    [0, '약 1초 남음'],
    [40, '약 40초 남음'],
    [59.4, '약 59초 남음'],
    [59.6, '약 1분 남음'],
    [89, '약 1분 남음'],
    [125, '약 2분 남음'],
    [3569, '약 59분 남음'],
    [3570, '약 1시간 남음'],
    [5400, '약 2시간 남음'],
    [90000, '약 25시간 남음'],
    [null, ''],
    [undefined, ''],
    [-1, ''],
    [Infinity, ''],
  ];
  for (const [seconds, want] of times) assert.equal(mod.timeLeftText(seconds), want, `timeLeftText(${seconds})`);
  const run = (fields) => ({ files_done: 12, files_total: 340, bytes_done: 0, bytes_total: 0, ...fields });
  const overall = [
    [run({ bytes_per_second: 4.2 * MB, seconds_left: 125 }), '12/340 파일 · 4.2 MB/s · 약 2분 남음'],
    [run({ bytes_per_second: 512 * 1024, seconds_left: 30 }), '12/340 파일 · 512 KB/s · 약 30초 남음'],
    [run({ bytes_per_second: 4.2 * MB, seconds_left: null }), '12/340 파일 · 4.2 MB/s'],
    [run({ bytes_per_second: 0, seconds_left: null }), '12/340 파일'],
    // A time left without a speed is no estimate.
    [run({ bytes_per_second: 0, seconds_left: 40 }), '12/340 파일'],
    [{}, '0/0 파일'],
  ];
  for (const [event, want] of overall) {
    assert.equal(mod.overallProgressText(event), want, JSON.stringify(event));
    // The page wraps the line only between these parts.
    assert.deepEqual(mod.overallProgressParts(event), want.split(' · '), JSON.stringify(event));
  }
  // The update screen's part: nothing from a backend that sends neither key.
  const rates = [
    [{ downloaded: 1, total: 2, bytes_per_second: 4.2 * MB, seconds_left: 125 }, '4.2 MB/s · 약 2분 남음'],
    [{ downloaded: 1, total: 2, bytes_per_second: 300 * 1024 }, '300 KB/s'],
    [{ downloaded: 1, total: 2 }, ''],
    [null, ''],
  ];
  for (const [event, want] of rates) assert.equal(mod.rateText(event), want, JSON.stringify(event));
});

test('repair texts: summary and per-file progress', async () => {
  const mod = await helpers('repairSummary', 'repairProgressText');
  const p = (status) => ({ path: 'x', status });
  const summaries = [
    [[p('unauthorized'), p('unauthorized'), p('missing'), p('corrupted'), p('missing')], '2개 제거, 3개 교체'],
    [[p('missing')], '1개 교체'],
    [[p('unauthorized')], '1개 제거'],
    [[p('ok'), p('corrupted')], '2개 교체'],
  ];
  for (const [problems, want] of summaries) assert.equal(mod.repairSummary(problems), want);
  const progress = [
    [{ downloaded: 50, total: 100, file: 'Data/a.MPQ' }, '🔧 Data/a.MPQ (50%)'],
    [{ downloaded: 2, total: 3, file: 'Data/b.MPQ' }, '🔧 Data/b.MPQ (67%)'],
    [{ downloaded: 10, total: 0, file: 'Data/c.MPQ' }, '🔧 Data/c.MPQ (0%)'],
    [{ downloaded: 1, total: 1, file: '<b>x</b>' }, '🔧 <b>x</b> (100%)'],
  ];
  for (const [event, want] of progress) assert.equal(mod.repairProgressText(event), want);
});

test('log stamp removal: only the exact INFO stamp goes', async () => {
  const mod = await helpers('stripLogStamp');
  const cases = [
    ['2025/03/10 21:00:00 [INFO]  === Quorvane v3.5.10 시작 ===', '=== Quorvane v3.5.10 시작 ==='],
    ['2025/03/10 21:00:00 [INFO]\t탭 뒤', '탭 뒤'],
    ['2025/03/10 21:00:00 [NOTE]  다른 태그', '2025/03/10 21:00:00 [NOTE]  다른 태그'],
    ['2025/03/10 21:00:00 [INFO]붙은 글', '2025/03/10 21:00:00 [INFO]붙은 글'],
    ['25/03/10 21:00:00 [INFO]  짧은 날짜', '25/03/10 21:00:00 [INFO]  짧은 날짜'],
    ['2025-03-10 21:00:00 [INFO]  다른 구분', '2025-03-10 21:00:00 [INFO]  다른 구분'],
    ['  태그 없는 줄  ', '태그 없는 줄'],
  ];
  for (const [line, want] of cases) assert.equal(mod.stripLogStamp(line), want, JSON.stringify(line));
});
