// Runs one page scenario: the fake API on the launcher's build-time address,
// a copy of quorvane-web in a fresh game folder, and a Chromium page on it
// with a fake clock. One browser per test file, one context per test.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { FakeApi, json } from './fake-api.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '..', '..');
export const BUILD_DIR = path.resolve(process.env.QUORVANE_BUILD_DIR || path.join(REPO, 'build'));
export const CHROMIUM = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = path.join(REPO, 'artifacts', 'browser');
export const LAUNCHER_VERSION = '3.5.10';

// The fake clock's start: Monday 2025-03-10 12:00:00 UTC.
export const T0 = Date.UTC(2025, 2, 10, 12, 0, 0);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A deadline for Promise.race that does not keep the process alive.
const deadline = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms).unref());

// Server address and API key as the build compiled them in.
export function buildValues() {
  const file = path.join(BUILD_DIR, 'generated', 'config', 'build_values.hpp');
  const text = fs.readFileSync(file, 'utf8');
  const pick = (name) => {
    const m = text.match(new RegExp(`${name}\\s*=\\s*"([^"]*)"`));
    return m ? m[1] : '';
  };
  const domain = pick('kServerDomain');
  const m = domain.match(/^127\.0\.0\.1:(\d+)$/);
  return { domain, apiKey: pick('kAPIKey'), port: m ? Number(m[1]) : 0 };
}

// Why the suite cannot run here, or null.
export function missingReason() {
  if (!fs.existsSync(path.join(BUILD_DIR, 'quorvane-web'))) return `no quorvane-web in ${BUILD_DIR}`;
  if (!fs.existsSync(CHROMIUM)) return `no chromium at ${CHROMIUM}`;
  let values;
  try {
    values = buildValues();
  } catch (err) {
    return `cannot read the build values: ${err.message}`;
  }
  if (!values.port) return `the build's server address ${values.domain} is not 127.0.0.1:<port>`;
  return null;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// ---------------------------------------------------------------- game folder

function writeFile(p, content, mode) {
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, content);
  if (mode) fs.chmodSync(p, mode);
}

// A stand-in program that stays alive until `stopFile` exists (at most two
// minutes, so a failed test leaves nothing running for long).
function waitingScript(stopFile, startedFile) {
  return `#!/bin/sh
printf '%s|%s\\n' "$PWD" "$*" >> '${startedFile}'
i=0
while [ ! -e '${stopFile}' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
`;
}

// Lays out the launcher's folder. kind: "tbc" (a 2.4.3 client), "classic", or
// "none" (no client at all). Files the default manifest lists come back too.
function prepareGame(root, kind, folderMode) {
  const game = path.join(root, 'game');
  const control = path.join(root, 'control');
  fs.mkdirSync(game, { recursive: true });
  // Whatever the umask: the launcher warns about a folder others can change.
  fs.chmodSync(game, folderMode);
  fs.mkdirSync(control, { recursive: true });
  fs.copyFileSync(path.join(BUILD_DIR, 'quorvane-web'), path.join(game, 'quorvane-web'));
  fs.chmodSync(path.join(game, 'quorvane-web'), 0o755);
  const listed = ['quorvane-web'];
  const stop = path.join(control, 'stop');
  if (kind === 'tbc') {
    writeFile(path.join(game, 'WoW.exe'), waitingScript(stop, path.join(control, 'wow-started.txt')), 0o755);
    writeFile(path.join(game, 'Data', 'common.MPQ'), 'common');
    writeFile(path.join(game, 'Data', 'koKR', 'expansion-locale-koKR.MPQ'), 'locale');
    listed.push('WoW.exe', 'Data/common.MPQ', 'Data/koKR/expansion-locale-koKR.MPQ');
  } else if (kind === 'classic') {
    // The proxy answers on its port so the launch goes on at once; the
    // client launcher records its start and starts nothing that stays.
    writeFile(
      path.join(game, 'Proxy', 'HermesProxy.exe'),
      `#!/usr/bin/python3
import os, socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 1119))
s.listen(8)
for _ in range(1200):
    if os.path.exists('${stop}'):
        break
    time.sleep(0.1)
`,
      0o755,
    );
    writeFile(
      path.join(game, 'Proxy', 'Launcher', 'Arctium WoW Launcher.exe'),
      `#!/bin/sh\nprintf '%s|%s\\n' "$PWD" "$*" >> '${path.join(control, 'classic-started.txt')}'\n`,
      0o755,
    );
    writeFile(path.join(game, '_classic_', 'Utils', 'LOCALES', 'KO.PAK'), 'ko');
    writeFile(path.join(game, 'data', 'data', 'data.000'), 'd');
    listed.push(
      'Proxy/HermesProxy.exe',
      'Proxy/Launcher/Arctium WoW Launcher.exe',
      '_classic_/Utils/LOCALES/KO.PAK',
    );
  }
  return { game, control, stop, listed };
}

// ---------------------------------------------------------------- launcher

export class Launcher {
  constructor(root, game, bin) {
    this.root = root;
    this.game = game;
    this.bin = bin;
    this.proc = null;
    this.output = '';
    this.url = null;
    this.exitCode = undefined;
  }

  // Starts quorvane-web --port 0 and waits for its ready line.
  async start() {
    const env = { ...process.env, PATH: `${this.bin}:${process.env.PATH || '/usr/bin:/bin'}` };
    this.proc = spawn(path.join(this.game, 'quorvane-web'), ['--port', '0'], {
      cwd: this.game,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        this.exitCode = code === null ? `signal ${signal}` : code;
        resolve();
      });
    });
    this.exited = exited;
    const ready = new Promise((resolve) => {
      const onData = (d) => {
        this.output += d.toString();
        // Either form: ".../" or ".../?key=K"; the URL is opened exactly as printed.
        const m = this.output.match(/listening on (http:\/\/127\.0\.0\.1:\d+\/(?:\?key=[^\s]+)?)\s*\n/);
        if (m && !this.url) {
          this.url = m[1];
          resolve();
        }
      };
      this.proc.stdout.on('data', onData);
      this.proc.stderr.on('data', (d) => (this.output += d.toString()));
    });
    const timeout = deadline(20000, 'timeout');
    const first = await Promise.race([ready.then(() => 'ready'), exited.then(() => 'exited'), timeout]);
    if (first === 'exited') {
      if (this.exitCode === 0 && !this.output.trim()) {
        throw new Error(
          'quorvane-web exited at once with code 0 and printed nothing: another launcher holds the instance lock ' +
            '(127.0.0.1:19824). Run the browser tests alone, not beside other launcher tests or a running launcher.',
        );
      }
      throw new Error(`quorvane-web exited (${this.exitCode}) before its ready line; output:\n${this.output}`);
    }
    if (first === 'timeout') throw new Error(`quorvane-web printed no ready line in 20 s; output:\n${this.output}`);
  }

  // SIGTERM; the exit code (0 expected).
  async stop() {
    if (!this.proc || this.exitCode !== undefined) return this.exitCode;
    this.proc.kill('SIGTERM');
    const done = await Promise.race([this.exited.then(() => true), deadline(20000, false)]);
    if (!done) {
      this.proc.kill('SIGKILL');
      await this.exited;
      return 'no exit within 20 s of SIGTERM';
    }
    return this.exitCode;
  }

  get logsDir() {
    return path.join(this.game, 'Logs');
  }

  // The saved settings record, or null when the file does not exist.
  settings() {
    const file = path.join(this.logsDir, 'settings.json');
    if (!fs.existsSync(file)) return null;
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  }

  settingsExists() {
    return fs.existsSync(path.join(this.logsDir, 'settings.json'));
  }

  // The text of today's log file ("" when none).
  log() {
    if (!fs.existsSync(this.logsDir)) return '';
    const names = fs.readdirSync(this.logsDir).filter((n) => /^launcher_.*\.log$/.test(n)).sort();
    return names.length ? fs.readFileSync(path.join(this.logsDir, names[names.length - 1]), 'utf8') : '';
  }

  // Lines the xdg-open stand-in was asked to open.
  opened() {
    const file = path.join(this.bin, 'opened.txt');
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);
  }
}

// ---------------------------------------------------------------- events

// Runs in the page before its runtime: keeps every EventSource the runtime
// opens, so a test can deliver events through the page's own stream. Real
// events named in `scripted` are withheld (only the test's copies arrive),
// so a scripted sequence is all the page sees of them.
function eventHook(scripted) {
  const Real = window.EventSource;
  const streams = [];
  window.EventSource = class extends Real {
    constructor(...args) {
      super(...args);
      streams.push(this);
    }
    addEventListener(name, listener, options) {
      if (!scripted.includes(name) || typeof listener !== 'function') return super.addEventListener(name, listener, options);
      return super.addEventListener(
        name,
        (ev) => {
          if (!ev.isTrusted) listener.call(this, ev);
        },
        options,
      );
    }
  };
  Object.defineProperty(window, '__testEmit', {
    value: (events) => {
      for (const [name, value] of events) {
        for (const s of streams) {
          if (s.readyState !== Real.CLOSED) s.dispatchEvent(new MessageEvent(name, { data: JSON.stringify(value) }));
        }
      }
    },
  });
}

// ---------------------------------------------------------------- scenario

let artifactsMade = false;

// Starts everything one test needs. Options:
//   game: "tbc" (default), "classic" or "none"
//   settings: a settings record written before the launcher starts
//   routes: { key: reply } set on the fake before the launcher starts
//   manifest: extra game manifest entries (the prepared files are always listed)
//   allowConsole: regexps of console errors the test expects
//   navigate: false to set things up before the page opens (call s.open())
//   scale: the device scale factor (1 unless given)
//   folderMode: the launcher folder's mode (default 0o755)
//   scriptedEvents: names of events the page gets only from s.emit (the
//     launcher's own are withheld)
export async function scenario(t, browser, options = {}) {
  const values = buildValues();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-web-'));
  const kind = options.game || 'tbc';
  const { game, control, stop, listed } = prepareGame(root, kind, options.folderMode ?? 0o755);
  const bin = path.join(root, 'bin');
  writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${path.join(bin, 'opened.txt')}'\n`, 0o755);
  if (options.settings) {
    writeFile(path.join(game, 'Logs', 'settings.json'), JSON.stringify(options.settings, null, 2));
  }

  const fake = new FakeApi(values.port, values.apiKey);
  const s = {
    fake,
    root,
    game,
    control,
    stopFile: stop,
    launcher: new Launcher(root, game, bin),
    page: null,
    context: null,
    problems: [],
    allowed: [...(options.allowConsole || [])],
    consoleErrors: [],
    now: T0,
  };

  const cleanup = async () => {
    fs.writeFileSync(stop, '');
    if (s.context) await s.context.close().catch(() => {});
    // The server goes first: a download still running (an update cannot be
    // cancelled) then fails at once instead of holding the shutdown.
    await fake.stop().catch(() => {});
    const code = await s.launcher.stop().catch((e) => String(e));
    await sleep(150); // let stand-ins see the stop file
    fs.rmSync(root, { recursive: true, force: true });
    return code;
  };
  t.after(async () => {
    if (!s.closed) await cleanup();
  });

  await fake.start();
  // The prepared files, presence only; tests may add entries before the page opens.
  s.defaultManifest = {
    success: true,
    files: [
      ...listed.map((p) => ({ file_path: p, file_hash: '', file_size: 0, file_type: 'data', is_critical: 0, download_url: '', description: '' })),
      ...(options.manifest || []),
    ],
  };
  fake.on('files', () => json(s.defaultManifest));
  for (const [key, reply] of Object.entries(options.routes || {})) fake.on(key, reply);
  await s.launcher.start();

  s.context = await browser.newContext({
    viewport: { width: 1150, height: 650 },
    deviceScaleFactor: options.scale || 1,
    locale: 'ko-KR',
    timezoneId: 'Asia/Seoul',
  });
  await s.context.addInitScript(eventHook, options.scriptedEvents || []);
  s.page = await s.context.newPage();
  const page = s.page;
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const where = m.location().url || '';
    // Chromium asks for a favicon on its own; the page links none.
    if (/\/favicon\.ico$/.test(where)) return;
    const text = where && /^Failed to load resource/.test(m.text()) ? `${m.text()} (${where})` : m.text();
    s.consoleErrors.push(text);
    if (!s.allowed.some((re) => re.test(text))) s.problems.push(`console.error: ${text}`);
  });
  page.on('pageerror', (err) => s.problems.push(`uncaught exception: ${err.message}`));
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  s.now = T0 + 1000;

  s.allow = (re) => s.allowed.push(re);
  // Delivers [name, value] pairs in order, as the launcher's stream would.
  s.emit = (...events) => page.evaluate((list) => window.__testEmit(list), events);
  // Fake time since the page started (start-up runs at the paused instant).
  s.elapsed = () => s.now - (T0 + 1000);
  s.open = async () => {
    await page.goto(s.launcher.url);
  };
  // Advances the page's fake clock, then gives answers to calls started by
  // the timers a moment of real time to arrive.
  s.tick = async (ms, settleMs = 150) => {
    await page.clock.runFor(ms);
    s.now += ms;
    if (settleMs) await sleep(settleMs);
  };
  // Ends the test: no leaked exception or unexpected console error, and a
  // clean exit of the launcher on SIGTERM.
  s.finish = async () => {
    await sleep(100);
    const problems = [...s.problems];
    s.closed = true;
    const code = await cleanup();
    if (problems.length) throw new Error(`the page reported problems:\n  ${problems.join('\n  ')}`);
    if (code !== 0) throw new Error(`quorvane-web did not end cleanly on SIGTERM: ${code}\n${s.launcher.output}`);
  };
  s.screenshot = async (name) => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    artifactsMade = true;
    await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
  };
  if (options.navigate !== false) await s.open();
  return s;
}

export const artifactsWritten = () => artifactsMade;
