// A small stand-in for the Vorla transcription service, on 127.0.0.1, for browser tests of the
// page in plug-in mode. It speaks the page's service API with bearer tokens and CORS (preflight
// included), keeps its data in a mutable `state`, records every request, and can be told to fail.
//
//   const svc = await startService({ songs, analyses, stems, account, code, devCode, tokens });
//   svc.url                      base URL without trailing "/" (hand it to the page as "apiBase")
//   svc.port                     its port
//   svc.requests                 every request, in arrival order (preflights included, marked):
//                                  { method, path, query, headers (lower-case names), body (Buffer),
//                                    json (parsed JSON body or undefined), parts (multipart parts:
//                                    [{ name, filename, contentType, data (Buffer) }] or undefined),
//                                    preflight (true for CORS OPTIONS), authorized (bearer valid),
//                                    dropped (true once the client closed the connection before
//                                    the whole answer was sent: a request it called off) }
//   svc.api(method?)             the non-preflight requests, optionally of one method
//   svc.state                    { songs, analyses, stems, account, code, devCode, tokens (Set),
//                                  uploads } - change it freely between requests
//   svc.fail(rule)               queue a scripted answer for matching requests (see below)
//   svc.clearFailures()          drop the scripted answers that were not used up
//   svc.waitFor(pred, ms)        resolves with the first recorded request that matches pred,
//                                  waiting for it to arrive when needed (rejects after ms, 5000)
//   svc.waitDropped(record, ms)  resolves once the client has dropped that request's connection
//                                  before its answer was whole (rejects after ms, 5000)
//   svc.close()                  stops the service and drops open connections
//
// Scripted answers (`fail`): { method?, path (string, exact, or RegExp), status?, json?, text?,
// chunks?, contentType?, noCors?, destroy?, until?, times? (default 1, Infinity for always) }.
// `json` sends a JSON body, `text` a raw body (for bodies that are not JSON); `until` (a promise)
// holds the answer back until it settles, so a test can look at the page while its request is
// under way. `chunks` sends the headers at once and then the body piece by piece: each item is
// a piece (text or Buffer) to send, or a promise to wait for before going on (a latch that holds
// the rest of the body back); a promise that rejects drops the connection there. Its type is
// `contentType`, else JSON. Scripted answers get the CORS headers too, so the page sees their status, except with
// `noCors`: the browser then refuses the answer and the page's fetch rejects, a request that
// "cannot be made" every time. `destroy` closes the connection without an answer; note that
// Chromium silently sends a request again once when a reused keep-alive connection drops, so a
// test that needs the failure to reach the page should use `noCors` (or a closed port).
//
// Behaviour without scripts:
//   POST   /api/auth/request-link  {email}            200 {sent, dev_code?}; 422 without email
//   POST   /api/auth/token         {email,code,label} 200 {token, user} when code matches, else 401
//   DELETE /api/auth/token                            204; revokes the bearer token
//   GET    /api/me                                    200 account, or 401 without a valid token
//   GET    /api/songs                                 200 song list, or 401
//   POST   /api/songs      multipart, one field "file" 201 new "queued" song; 422 otherwise; or 401
//   GET    /api/songs/<id>/analysis                   200 analysis, 404 unknown, 409 not finished
//   GET    /api/songs/<id>/stems/piano.m4a            200 audio bytes when `stems[id]`, else 404
//   GET    /api/songs/<id>                            200 song record, or 404
// Sign-in requests are answered whatever token they carry, as the real service does.

import http from 'node:http';
import { EventEmitter } from 'node:events';

export const TEST_TOKEN = 'tok_test_0001';
export const TEST_CODE = '135790';
export const TEST_ACCOUNT = { email: 'tester@example.com', plan: 'Pro', songs_used: 2, songs_limit: 50 };

/** A short analysis: 4 s at 120 bpm, a beat every 0.5 s, two right-hand and two left-hand notes. */
export const SMALL_ANALYSIS = {
  version: 1,
  duration: 4,
  bpm: 120,
  beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5],
  key: { tonic: 0, mode: 'major', confidence: 0.8 },
  notes: [
    { pitch: 60, start: 0, end: 0.5, velocity: 90, hand: 'R' },
    { pitch: 64, start: 1, end: 1.5, velocity: 80, hand: 'R' },
    { pitch: 48, start: 0, end: 1, velocity: 70, hand: 'L' },
    { pitch: 43, start: 2, end: 3, velocity: 60, hand: 'L' },
  ],
  chords: [],
};

/** Songs covering every status: one finished (with SMALL_ANALYSIS), one busy, one failed. */
export function defaultSongs() {
  return [
    { id: 'song-1', title: 'Etude one', status: 'done', duration_s: 4, notes_count: 4,
      created_at: '2026-03-07T10:00:00Z', error: null },
    { id: 'song-2', title: 'Still working', status: 'processing', duration_s: null, notes_count: null,
      created_at: '2026-03-08T10:00:00Z', error: null },
    { id: 'song-3', title: 'Broken file', status: 'error', duration_s: null, notes_count: null,
      created_at: '2026-03-09T10:00:00Z', error: 'could not decode' },
  ];
}

/** A URL on 127.0.0.1 where nothing listens: a port that was just opened and closed again. */
export async function closedPortUrl() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!m) return undefined;
  const delimiter = Buffer.from('--' + (m[1] || m[2]));
  const parts = [];
  let pos = body.indexOf(delimiter);
  while (pos !== -1) {
    pos += delimiter.length;
    if (body.slice(pos, pos + 2).toString() === '--') break; // closing delimiter
    pos += 2; // CRLF after the delimiter
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd === -1) break;
    const head = body.slice(pos, headEnd).toString('utf8');
    const next = body.indexOf(delimiter, headEnd + 4);
    if (next === -1) break;
    const data = body.slice(headEnd + 4, next - 2); // CRLF before the next delimiter
    const disposition = /content-disposition:([^\r\n]*)/i.exec(head)?.[1] || '';
    parts.push({
      name: /\bname="([^"]*)"/i.exec(disposition)?.[1],
      filename: /\bfilename="([^"]*)"/i.exec(disposition)?.[1],
      contentType: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1],
      data,
    });
    pos = next;
  }
  return parts;
}

/** Starts the service; see the header comment for what it answers and what it returns. */
export async function startService(options = {}) {
  const state = {
    songs: options.songs ?? defaultSongs(),
    analyses: options.analyses ?? { 'song-1': SMALL_ANALYSIS },
    stems: options.stems ?? {},
    account: options.account ?? { ...TEST_ACCOUNT },
    code: options.code ?? TEST_CODE,
    devCode: options.devCode, // sent back by request-link when set
    tokens: new Set(options.tokens ?? [TEST_TOKEN]),
    issueToken: options.issueToken ?? TEST_TOKEN,
    uploads: [],
  };
  const requests = [];
  const events = new EventEmitter();
  let scripts = [];
  let nextSongId = 100;

  const cors = (req) => ({
    'Access-Control-Allow-Origin': req.headers.origin || '*',
    'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Max-Age': '0', // every request is preflighted afresh, so tests see them all
    Vary: 'Origin',
  });

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => handle(req, res, Buffer.concat(chunks)));
  });
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });

  function send(req, res, status, payload, contentType) {
    const headers = cors(req);
    if (payload === undefined) {
      res.writeHead(status, headers).end();
    } else if (Buffer.isBuffer(payload) || typeof payload === 'string') {
      res.writeHead(status, { ...headers, 'Content-Type': contentType || 'text/plain' }).end(payload);
    } else {
      res.writeHead(status, { ...headers, 'Content-Type': 'application/json' }).end(JSON.stringify(payload));
    }
  }

  async function sendInChunks(req, res, script) {
    res.writeHead(script.status ?? 200, { ...cors(req), 'Content-Type': script.contentType || 'application/json' });
    res.flushHeaders();
    for (const item of script.chunks) {
      if (res.destroyed) return; // the page gave up
      if (typeof item === 'string' || Buffer.isBuffer(item)) {
        res.write(item);
        continue;
      }
      try {
        await item;
      } catch {
        req.socket.destroy();
        return;
      }
    }
    res.end();
  }

  function bearer(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
    return m ? m[1] : null;
  }

  function handle(req, res, body) {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    const preflight = req.method === 'OPTIONS';
    const contentType = req.headers['content-type'] || '';
    let json;
    if (/application\/json/i.test(contentType)) {
      try { json = JSON.parse(body.toString('utf8')); } catch { json = undefined; }
    }
    const record = {
      method: req.method, path, query: url.search, headers: { ...req.headers }, body, json,
      parts: /multipart\/form-data/i.test(contentType) ? parseMultipart(body, contentType) : undefined,
      preflight, authorized: state.tokens.has(bearer(req)), dropped: false,
    };
    res.on('close', () => {
      if (res.writableFinished) return;
      record.dropped = true;
      events.emit('dropped', record);
    });
    requests.push(record);
    events.emit('request', record);

    if (preflight) { send(req, res, 204); return; }

    const script = scripts.find((s) => (!s.method || s.method === req.method)
      && (s.path instanceof RegExp ? s.path.test(path) : s.path === path));
    if (script) {
      if (--script.times <= 0) scripts = scripts.filter((s) => s !== script);
      Promise.resolve(script.until).then(() => {
        if (script.chunks) sendInChunks(req, res, script);
        else if (script.destroy) req.socket.destroy();
        else if (script.noCors) res.writeHead(script.status ?? 200, { 'Content-Type': 'application/json' }).end('{}');
        else if (script.text !== undefined) send(req, res, script.status ?? 200, script.text, script.contentType || 'text/html');
        else send(req, res, script.status ?? 200, script.json);
      });
      return;
    }
    route(req, res, path, record);
  }

  function route(req, res, path, record) {
    const { method } = req;
    const needAuth = () => {
      if (record.authorized) return false;
      send(req, res, 401, { detail: 'Not authenticated' });
      return true;
    };

    if (path === '/api/auth/request-link' && method === 'POST') {
      if (!record.json || !record.json.email) { send(req, res, 422, { detail: 'email required' }); return; }
      send(req, res, 200, state.devCode ? { sent: true, dev_code: state.devCode } : { sent: true });
      return;
    }
    if (path === '/api/auth/token' && method === 'POST') {
      const { email, code } = record.json || {};
      if (!email || code !== state.code) { send(req, res, 401, { detail: 'Invalid or expired code' }); return; }
      state.tokens.add(state.issueToken);
      send(req, res, 200, { token: state.issueToken, user: { email, plan: state.account.plan } });
      return;
    }
    if (path === '/api/auth/token' && method === 'DELETE') {
      state.tokens.delete(bearer(req));
      send(req, res, 204);
      return;
    }
    if (path === '/api/me' && method === 'GET') {
      if (!needAuth()) send(req, res, 200, state.account);
      return;
    }
    if (path === '/api/songs' && method === 'GET') {
      if (!needAuth()) send(req, res, 200, state.songs);
      return;
    }
    if (path === '/api/songs' && method === 'POST') {
      if (needAuth()) return;
      const parts = record.parts || [];
      if (parts.length !== 1 || parts[0].name !== 'file' || parts[0].filename === undefined) {
        send(req, res, 422, { detail: 'expected one field "file"' });
        return;
      }
      const song = { id: 'song-' + nextSongId++, title: parts[0].filename.replace(/\.[^.]*$/, ''),
        status: 'queued', duration_s: null, notes_count: null, created_at: new Date().toISOString(), error: null };
      state.uploads.push({ filename: parts[0].filename, size: parts[0].data.length });
      state.songs.unshift(song);
      send(req, res, 201, song);
      return;
    }
    const m = /^\/api\/songs\/([^/]+)(\/analysis|\/stems\/piano\.m4a)?$/.exec(path);
    if (m && method === 'GET') {
      if (needAuth()) return;
      const id = decodeURIComponent(m[1]);
      const song = state.songs.find((s) => String(s.id) === id);
      if (!song) { send(req, res, 404, { detail: 'Song not found' }); return; }
      if (!m[2]) { send(req, res, 200, song); return; }
      if (m[2] === '/analysis') {
        if (song.status !== 'done' || !state.analyses[id]) { send(req, res, 409, { detail: 'Not ready' }); return; }
        send(req, res, 200, state.analyses[id]);
        return;
      }
      if (!state.stems[id]) { send(req, res, 404, { detail: 'No piano stem' }); return; }
      send(req, res, 200, state.stems[id], 'audio/mp4');
      return;
    }
    send(req, res, 404, { detail: 'Not found: ' + method + ' ' + path });
  }

  await new Promise((resolve) => server.listen(options.port ?? 0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    state,
    requests,
    api: (method) => requests.filter((r) => !r.preflight && (!method || r.method === method)),
    fail(rule) { scripts.push({ ...rule, times: rule.times ?? 1 }); },
    clearFailures() { scripts = []; },
    waitFor(pred, ms = 5000) {
      const found = requests.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { events.off('request', on); reject(new Error('no matching request')); }, ms);
        function on(r) {
          if (!pred(r)) return;
          clearTimeout(timer);
          events.off('request', on);
          resolve(r);
        }
        events.on('request', on);
      });
    },
    waitDropped(record, ms = 5000) {
      if (record.dropped) return Promise.resolve(record);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { events.off('dropped', on); reject(new Error('the connection was not dropped')); }, ms);
        function on(r) {
          if (r !== record) return;
          clearTimeout(timer);
          events.off('dropped', on);
          resolve(r);
        }
        events.on('dropped', on);
      });
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
