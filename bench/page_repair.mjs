// The page in a browser while the start-up repair downloads one large file
// through quorvane-web, from the demo server (cpp-httplib) and then from nginx
// (bench/nginx.sh), as players download from a real web server: the page's own clock (the longest
// gap between its setInterval and its requestAnimationFrame ticks), the
// repair's wall time as the page sees it (RepairFiles called to answered) and
// the progress events the page received, in order or not, and `curl -o` of
// the same file from the same server. The browser-shell
// counterpart of bench/window_repair.sh; needs chromium and nginx. The browser is
// driven over its own debugging pipe with nothing but Runtime and Performance
// turned on: a test driver that watches the page's network would receive every
// one of the stream's messages too, and its cost would be counted here.
//   node bench/page_repair.mjs [build folder] [MiB] [runs]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startAndWait, stop } from './processes.mjs';

const build = path.resolve(process.argv[2] || 'build');
const mib = Number(process.argv[3] || 512);
const runs = Number(process.argv[4] || 3);

const control = (...switches) => execFileSync(path.join(build, 'quorvane-devserver'), ['--control', ...switches]);

// Before the page's own start-up check: a ticker on each of the page's
// clocks, a count of the progress events (and whether each file's count only
// grows), and RepairFiles timed from the call to its answer. The gaps count
// only while it runs.
function install() {
  const b = (window.__bench = { last: {}, gap: { interval: 0, frame: 0 }, events: 0, ordered: true, start: 0, end: 0 });
  const tick = (clock) => {
    const now = performance.now();
    if (b.start && !b.end && b.last[clock]) b.gap[clock] = Math.max(b.gap[clock], now - b.last[clock]);
    b.last[clock] = now;
  };
  setInterval(() => tick('interval'), 10);
  const frame = () => {
    tick('frame');
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.quorvane.on('repair:progress', (e) => {
    if (e.file === b.file && e.downloaded <= b.downloaded) b.ordered = false;
    b.file = e.file;
    b.downloaded = e.downloaded;
    b.events += 1;
  });
  const call = window.quorvane.call;
  window.quorvane.call = async (name, ...args) => {
    if (name !== 'RepairFiles') return call(name, ...args);
    b.start = performance.now();
    try {
      return await call(name, ...args);
    } finally {
      b.end = performance.now();
    }
  };
  return document.getElementById('sidebar-msg')?.textContent.startsWith('🔧') ? 'late' : 'ready';
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-page-repair-'));
// nginx serves the demo server's files below /files/, from the folder the
// demo server writes them to.
fs.mkdirSync(path.join(work, 'nginx'));
const here = path.dirname(new URL(import.meta.url).pathname);
const nginx = spawn('bash', [path.join(here, 'nginx.sh'), path.join(work, 'nginx'), path.join(work, 'data', 'server'), '/files/'], {
  stdio: 'ignore',
});
const nginxBase = await (async () => {
  for (let i = 0; i < 200; i += 1) {
    const port = fs.existsSync(path.join(work, 'nginx', 'port')) && fs.readFileSync(path.join(work, 'nginx', 'port'), 'utf8').trim();
    if (port && (await fetch(`http://127.0.0.1:${port}/`).then(() => true, () => false))) return `http://127.0.0.1:${port}`;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('nginx did not start');
})();

// Milliseconds `curl -o` takes for url.
function curlMs(url) {
  const out = path.join(work, 'curl.bin');
  const t0 = performance.now();
  execFileSync('curl', ['-s', '-o', out, url]);
  const ms = performance.now() - t0;
  fs.rmSync(out);
  return Math.round(ms);
}
// Chromium with its debugging protocol on file descriptors 3 (in) and 4 (out).
function startBrowser() {
  const child = spawn(
    '/usr/bin/chromium',
    ['--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', `--user-data-dir=${path.join(work, 'profile')}`, '--window-size=1150,650', 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const pending = new Map();
  let next = 1;
  let buffered = '';
  child.stdio[4].on('data', (d) => {
    buffered += d;
    for (let end = buffered.indexOf('\0'); end >= 0; end = buffered.indexOf('\0')) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const waiter = pending.get(message.id);
      if (!waiter) continue;
      pending.delete(message.id);
      if (message.error) waiter.reject(new Error(message.error.message));
      else waiter.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  return { child, send };
}

// A page of its own; evaluate() runs an expression in it and returns its value.
async function openPage(browser, url) {
  const { targetId } = await browser.send('Target.createTarget', { url });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => browser.send(method, params, sessionId);
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
    return r.result.value;
  };
  const waitFor = async (expression, timeoutMs = 60000) => {
    const until = Date.now() + timeoutMs;
    for (;;) {
      if (await evaluate(expression).catch(() => false)) return;
      if (Date.now() > until) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const close = () => browser.send('Target.closeTarget', { targetId });
  return { send, evaluate, waitFor, close };
}

const browser = startBrowser();
let server = null;
try {
  for (const [name, filesBase] of [['demo server', 'http://127.0.0.1:18379'], ['nginx', nginxBase]]) {
    server = await startAndWait(
      path.join(build, 'quorvane-devserver'),
      ['--data', path.join(work, 'data'), '--large-file', String(mib), ...(name === 'nginx' ? ['--files-base', filesBase] : [])],
      work,
      /demo server on /,
    );
    console.log(`-- files from ${name}`);
    await measure(filesBase);
    await stop(server.child);
    server = null;
  }
} finally {
  await stop(browser.child);
  if (server) await stop(server.child);
  await stop(nginx);
  fs.rmSync(work, { recursive: true, force: true });
}

async function measure(filesBase) {
  const game = path.join(work, 'data', 'client-tbc');
  fs.copyFileSync(path.join(build, 'quorvane-web'), path.join(game, 'quorvane-web'));
  fs.chmodSync(path.join(game, 'quorvane-web'), 0o755);
  for (let i = 0; i < runs; i += 1) {
    // The file is missing again for every run (the first also repairs the
    // demo's own damage); the server holds its answers until the page is watched.
    fs.rmSync(path.join(game, 'Data', 'large.MPQ'), { force: true });
    control('slow=1500');
    const web = await startAndWait(path.join(game, 'quorvane-web'), ['--port', '0'], game, /listening on (\S+)/);
    const page = await openPage(browser, web.match[1]);
    await page.waitFor(`!!(window.quorvane && document.getElementById('sidebar-msg'))`);
    const state = await page.evaluate(`(${install})()`);
    await page.send('Performance.enable');
    const metric = async () => {
      const { metrics } = await page.send('Performance.getMetrics');
      return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    };
    const before = await metric();
    control('slow=0');
    if (state !== 'ready') throw new Error('the repair started before the page was watched');
    await page.waitFor('window.__bench.end > 0', 120000);
    const atAnswer = await page.evaluate('window.__bench.events');
    // The stream may still carry the last events after the answer.
    await page.waitFor(`window.__bench.file === 'Data/large.MPQ' && window.__bench.downloaded === ${mib * 1024 * 1024}`);
    const b = await page.evaluate('window.__bench');
    const after = await metric();
    const spent = (name) => Math.round((after[name] - before[name]) * 1000);
    await page.close();
    await stop(web.child);
    const curl = curlMs(`${filesBase}/files/tbc/Data/large.MPQ`);
    const repair = Math.round(b.end - b.start);
    console.log(
      `run ${i + 1}: repair of ${mib} MiB ${repair} ms; curl -o ${curl} ms; ratio ${(repair / curl).toFixed(2)}; page clock longest gap ` +
        `${Math.round(b.gap.interval)} ms (setInterval), ${Math.round(b.gap.frame)} ms (animation frame); ` +
        `${b.events} events (${atAnswer} at the answer), ${b.ordered ? 'in order' : 'OUT OF ORDER'}; ` +
        `the page's main thread: script ${spent('ScriptDuration')} ms, tasks ${spent('TaskDuration')} ms, ` +
        `layout ${spent('LayoutDuration')} ms, style ${spent('RecalcStyleDuration')} ms`,
    );
  }
}
