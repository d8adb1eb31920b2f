// The page in a browser: time from navigation to the login view, and the
// page's own work while it idles on the login view. Runs the real
// quorvane-web against the demo server; needs chromium and the npm packages
// of tests/web (npm ci --prefix tests/web).
//   node bench/page.mjs [build folder] [runs] [idle seconds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startAndWait, stop } from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, '../tests/web/node_modules/playwright-core/index.mjs'));

const build = path.resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 5);
const idleSeconds = Number(process.argv[4] || 60);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-page-'));
const server = await startAndWait(path.join(build, 'quorvane-devserver'), ['--data', path.join(work, 'data')], work, /demo server on /);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
try {
  const game = path.join(work, 'data', 'client-tbc');
  fs.copyFileSync(path.join(build, 'quorvane-web'), path.join(game, 'quorvane-web'));
  fs.chmodSync(path.join(game, 'quorvane-web'), 0o755);
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const web = await startAndWait(path.join(game, 'quorvane-web'), ['--port', '0'], game, /listening on (\S+)/);
    const page = await browser.newPage({ viewport: { width: 1150, height: 650 } });
    await page.goto(web.match[1]);
    // The page's clock when the login view first exists (polled every frame).
    const ms = await (
      await page.waitForFunction(() => (document.getElementById('view-login') ? performance.now() : 0), null, { polling: 'raf' })
    ).jsonValue();
    times.push(ms);
    console.log(`run ${i + 1}: login view ${ms.toFixed(0)} ms after navigation`);
    if (i === runs - 1) {
      // Idle: let the start-up work (check, repair, replay) finish first.
      await page.waitForTimeout(15000);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      const metric = async () => {
        const { metrics } = await cdp.send('Performance.getMetrics');
        return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
      };
      const before = await metric();
      await page.waitForTimeout(idleSeconds * 1000);
      const after = await metric();
      const perMinute = (name) => (((after[name] - before[name]) * 1000) / idleSeconds) * 60;
      console.log(
        `idle on the login view: script ${perMinute('ScriptDuration').toFixed(1)} ms, tasks ${perMinute('TaskDuration').toFixed(1)} ms, ` +
          `layout ${perMinute('LayoutDuration').toFixed(1)} ms per minute`,
      );
    }
    await page.close();
    await stop(web.child);
  }
  times.sort((a, b) => a - b);
  console.log(`login view: min ${times[0].toFixed(0)} ms, median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`);
} finally {
  await browser.close();
  await stop(server.child);
  fs.rmSync(work, { recursive: true, force: true });
}
