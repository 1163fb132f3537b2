// A small Chrome DevTools Protocol client over `ws`, enough to drive the shell's pages through
// the web engine's remote-debugging port (QTWEBENGINE_REMOTE_DEBUGGING).
import WebSocket from 'ws';

import { waitFor } from './wait.mjs';

export async function listTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!res.ok) throw new Error(`/json/list answered ${res.status}`);
  return res.json();
}

// The first page target whose URL satisfies match (a string prefix or a predicate).
export async function waitForPageTarget(port, match = () => true, { timeout = 20000 } = {}) {
  const test = typeof match === 'string' ? (url) => url.startsWith(match) : match;
  return waitFor(
    async () => {
      const targets = await listTargets(port).catch(() => []);
      return targets.find((t) => t.type === 'page' && test(t.url)) ?? null;
    },
    { timeout, what: `a page target on port ${port}` },
  );
}

export class CdpSession {
  #ws;
  #nextId = 1;
  #pending = new Map();
  #listeners = new Set();

  static async connect(webSocketUrl) {
    const ws = new WebSocket(webSocketUrl, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    return new CdpSession(ws);
  }

  constructor(ws) {
    this.#ws = ws;
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.id !== undefined) {
        const p = this.#pending.get(msg.id);
        if (!p) return;
        this.#pending.delete(msg.id);
        if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
        else p.resolve(msg.result);
        return;
      }
      for (const l of [...this.#listeners]) l(msg.method, msg.params ?? {});
    });
    ws.on('close', () => {
      for (const p of this.#pending.values()) p.reject(new Error(`${p.method}: connection closed`));
      this.#pending.clear();
    });
  }

  get closed() {
    return this.#ws.readyState !== WebSocket.OPEN;
  }

  send(method, params = {}) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, method });
      this.#ws.send(JSON.stringify({ id, method, params }), (err) => {
        if (err) {
          this.#pending.delete(id);
          reject(err);
        }
      });
    });
  }

  // Calls fn(method, params) for every event; returns a function that stops it.
  onEvent(fn) {
    this.#listeners.add(fn);
    return () => this.#listeners.delete(fn);
  }

  // The first event named method whose params satisfy pred.
  waitForEvent(method, pred = () => true, { timeout = 15000 } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error(`no ${method} within ${timeout} ms`));
      }, timeout);
      const off = this.onEvent((m, params) => {
        if (m !== method || !pred(params)) return;
        clearTimeout(timer);
        off();
        resolve(params);
      });
    });
  }

  // The value of expression in the page (promises awaited). A thrown exception or a rejected
  // promise throws here with the page's own value as `pageValue`.
  async evaluate(expression, { awaitPromise = true } = {}) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise, returnByValue: true });
    if (r.exceptionDetails) {
      const err = new Error(`page threw: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
      err.pageValue = r.exceptionDetails.exception?.value;
      throw err;
    }
    return r.result.value;
  }

  // Settles a page promise without throwing: {ok: true, value} or {ok: false, error}.
  async settle(expression) {
    return this.evaluate(
      `Promise.resolve().then(() => (${expression})).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`,
    );
  }

  close() {
    this.#ws.close();
  }
}

// Connects to the first page whose URL matches.
export async function connectPage(port, match, options) {
  const target = await waitForPageTarget(port, match, options);
  return CdpSession.connect(target.webSocketDebuggerUrl);
}
