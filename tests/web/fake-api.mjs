// A scriptable fake of the game server's web API on the launcher's build-time
// address. Each test replaces the replies it cares about; every request is
// recorded so tests can assert what the page made the launcher send.
import http from 'node:http';
import { createHash } from 'node:crypto';

export const API_BASE = '/ashveil/api';

// Reply plans: plain objects the server turns into an answer.
export const json = (body, status = 200) => ({ kind: 'json', body, status });
export const html = (text, status = 500) => ({ kind: 'html', text, status });
export const drop = () => ({ kind: 'drop' }); // close the connection without an answer
export const hang = () => ({ kind: 'hang' }); // accept and never answer
export const delayed = (ms, reply) => ({ kind: 'delay', ms, reply });
// A download streamed in pieces. stallAt: stop after that many bytes until
// releaseStalls(); noLength: no Content-Length (chunked).
export const bytes = (data, { chunk = 8192, pauseMs = 5, stallAt = null, noLength = false, status = 200 } = {}) => ({
  kind: 'bytes',
  data: Buffer.isBuffer(data) ? data : Buffer.from(data),
  chunk,
  pauseMs,
  stallAt,
  noLength,
  status,
});

export const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// What a fresh fake answers: an online server, no update, no notices, an
// accepted login and a game manifest that the prepared 2.4.3 folder passes.
function defaultRoutes() {
  return {
    'v2:server_status': json({
      success: true,
      status: 'online',
      online: true,
      maintenance: false,
      online_players: 42,
      realm_name: 'Ashveil',
      uptime: { seconds: 3600, text: '0일 1시간 0분' },
      peak: { all_time: 100 },
      capacity: { percent: 2.5 },
      performance: { avg_ping: 40 },
      version: { core: 'core' },
      rates: { exp: 3 },
    }),
    'v2:get_notices': json({ success: true, notices: [] }),
    'v2:check_quorvane_version': (req) => json({ success: true, has_update: false, version: req.query.version }),
    'v2:get_account_info': json({
      success: true,
      points: 1200,
      unread_mail: 0,
      last_login: '2025-03-09 21:04:05',
      account_status: 'active',
    }),
    'v2:get_notifications': json({ success: true, total: 0, latest_notice_id: 0, items: [] }),
    'v2:friends_list': json({ success: true, friends: [], received: [], sent: [] }),
    'auth:login': (req) =>
      json({
        success: true,
        message: '로그인 성공',
        account_id: 1001,
        username: req.body && req.body.username,
        gmlevel: 0,
        session_token: 'tok-1001',
      }),
    'auth:logout': json({ success: true, message: '로그아웃되었습니다.' }),
    'auth:update_client_type': json({ success: true, message: 'ok' }),
    files: json({ success: true, files: [] }),
    exclude: json({ success: true, patterns: [] }),
    addons: json({ success: true, files: [] }),
  };
}

export class FakeApi {
  constructor(port, apiKey) {
    this.port = port;
    this.apiKey = apiKey;
    this.routes = defaultRoutes();
    this.requests = [];
    this.stalls = [];
    this.sockets = new Set();
    this.server = http.createServer((req, res) => this.#handle(req, res));
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
  }

  async start() {
    await new Promise((resolve, reject) => {
      const onError = (err) => {
        reject(
          err.code === 'EADDRINUSE'
            ? new Error(`fake API: port ${this.port} is in use (is the demo server or another test running?)`)
            : err,
        );
      };
      this.server.once('error', onError);
      this.server.listen(this.port, '127.0.0.1', () => {
        this.server.off('error', onError);
        resolve();
      });
    });
    return this;
  }

  async stop() {
    this.releaseStalls();
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  url(path) {
    return `http://127.0.0.1:${this.port}${path}`;
  }

  // Replaces the handler of a route key: "v2:<action>", "auth:<action>",
  // "files", "exclude", "addons" (client type in req.query.client_type), or a
  // plain path such as "/files/a.MPQ". A handler is a reply plan or a
  // function of the recorded request that returns one.
  on(key, handler) {
    this.routes[key] = handler;
  }

  // Serves `data` at `path` and returns a manifest entry for it.
  serveFile(filePath, data, options = {}) {
    const buf = Buffer.from(data);
    const urlPath = '/files/' + encodeURIComponent(filePath);
    this.on(urlPath, bytes(buf, options));
    return {
      file_path: filePath,
      file_hash: sha256(buf),
      file_size: buf.length,
      file_type: 'data',
      is_critical: 1,
      download_url: this.url(urlPath),
      description: '',
    };
  }

  // Waits until `count` streamed downloads are held at their stallAt.
  async waitForStalls(count, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.stalls.length < count) {
      if (Date.now() > deadline) throw new Error(`fake API: expected ${count} held download(s); ${this.stalls.length} held`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  releaseStalls() {
    const waiting = this.stalls;
    this.stalls = [];
    for (const release of waiting) release();
  }

  clear() {
    this.requests = [];
  }

  called(key) {
    return this.requests.filter((r) => r.key === key);
  }

  async waitFor(key, count = 1, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.called(key).length < count) {
      if (Date.now() > deadline) {
        const seen = this.requests.map((r) => r.key).join(', ');
        throw new Error(`fake API: expected ${count} request(s) of ${key}; saw: ${seen || 'none'}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    return this.called(key);
  }

  #routeKey(path, query, body) {
    if (path === `${API_BASE}/launcher_auth.php`) return `auth:${body && body.action}`;
    if (path === `${API_BASE}/launcher_v2.php`) return `v2:${query.action}`;
    if (path === `${API_BASE}/file_integrity.php`) {
      return query.action === 'get_exclude_patterns' ? 'exclude' : query.action === 'get_file_list' ? 'files' : `integrity:${query.action}`;
    }
    if (path === `${API_BASE}/addon_manifest.php`) return 'addons';
    return path;
  }

  #handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      const u = new URL(req.url, `http://${req.headers.host || '127.0.0.1'}`);
      const query = Object.fromEntries(u.searchParams);
      let body = null;
      if (raw) {
        try {
          body = JSON.parse(raw);
        } catch {
          body = raw;
        }
      }
      const key = this.#routeKey(u.pathname, query, body);
      const record = { method: req.method, path: u.pathname, target: req.url, query, key, headers: req.headers, body, raw };
      this.requests.push(record);
      let plan = this.routes[key];
      if (typeof plan === 'function') {
        try {
          plan = plan(record);
        } catch (err) {
          plan = html(`<pre>fake handler failed: ${err}</pre>`, 500);
        }
      }
      if (!plan) plan = html('<html><body>404 Not Found</body></html>', 404);
      try {
        await this.#answer(req, res, plan);
      } catch {
        res.destroy();
      }
    });
  }

  async #answer(req, res, plan) {
    switch (plan.kind) {
      case 'delay':
        await new Promise((r) => setTimeout(r, plan.ms));
        return this.#answer(req, res, plan.reply);
      case 'json': {
        const text = typeof plan.body === 'string' ? plan.body : JSON.stringify(plan.body);
        res.writeHead(plan.status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
        return;
      }
      case 'html':
        res.writeHead(plan.status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(plan.text) });
        res.end(plan.text);
        return;
      case 'drop':
        req.socket.destroy();
        return;
      case 'hang':
        return;
      case 'bytes': {
        const headers = { 'Content-Type': 'application/octet-stream' };
        if (!plan.noLength) headers['Content-Length'] = plan.data.length;
        res.writeHead(plan.status, headers);
        let sent = 0;
        let stalled = false;
        while (sent < plan.data.length) {
          if (plan.stallAt !== null && !stalled && sent >= plan.stallAt) {
            stalled = true;
            await new Promise((r) => this.stalls.push(r));
            if (res.destroyed) return;
          }
          let end = Math.min(plan.data.length, sent + plan.chunk);
          if (plan.stallAt !== null && sent < plan.stallAt) end = Math.min(end, plan.stallAt);
          const ok = res.write(plan.data.subarray(sent, end));
          sent = end;
          if (!ok) await new Promise((r) => res.once('drain', r));
          if (plan.pauseMs) await new Promise((r) => setTimeout(r, plan.pauseMs));
          if (res.destroyed) return;
        }
        res.end();
        return;
      }
      default:
        throw new Error(`unknown reply kind ${plan.kind}`);
    }
  }
}
