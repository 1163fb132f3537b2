// The fake chat service: one shared state behind two origins ("global", "ru"),
// like the real service's two routes.
import { createServer } from "node:http";
import { WebSocketServer } from "ws";
import { answerPreflight, corsHeaders, SHELL_ORIGIN } from "./cors.mjs";
import { FaultTable } from "./faults.mjs";
import { readBody, sendJson, sendText } from "./http.mjs";
import { Router } from "./router.mjs";
import { registerRoutes } from "../routes/index.mjs";

const BODY_CAP = 64 * 1024 * 1024;
const LOGGED_BODY = 64 * 1024;
const CONTROL_PREFIX = "/__fake/";

export function createState({ allowOrigins = [], loc = "DE" } = {}) {
  const resetHooks = [];
  const state = {
    allowed: new Set([SHELL_ORIGIN, ...allowOrigins]),
    log: [],
    faults: new FaultTable(),
    trace: { loc },
    /** Later features keep their own state here and clear it in a reset hook. */
    features: {},
    onReset(fn) {
      resetHooks.push(fn);
    },
    reset() {
      state.log.length = 0;
      state.faults.clear();
      state.trace.loc = loc;
      for (const fn of resetHooks) fn();
    },
  };
  return state;
}

function logEntry(req, url, route) {
  return {
    route,
    method: req.method,
    path: url.pathname,
    query: url.search.slice(1),
    headers: { ...req.headers },
  };
}

function makeContext(req, res, url, route, state, params, body) {
  const cors = corsHeaders(req, state.allowed);
  return {
    req,
    res,
    url,
    route,
    params,
    body,
    state,
    cors,
    json: (status, value, headers = {}) => sendJson(res, status, value, { ...cors, ...headers }),
    text: (status, text, type, headers = {}) => sendText(res, status, text, type, { ...cors, ...headers }),
    empty: (status, headers = {}) => {
      res.writeHead(status, { ...cors, "Content-Length": 0, ...headers });
      res.end();
    },
  };
}

function handlerFor(router, state, route) {
  return async (req, res) => {
    const url = new URL(req.url, "http://fake.invalid");
    const control = url.pathname.startsWith(CONTROL_PREFIX);
    const entry = control ? null : logEntry(req, url, route);
    if (entry) state.log.push(entry);

    // Faults leave preflights alone unless a test names OPTIONS itself.
    const fault = control ? null : state.faults.take(req.method, url.pathname, route);
    const preflight = req.method === "OPTIONS";
    if (preflight && !fault) return answerPreflight(req, res, state.allowed);

    let body;
    try {
      body = await readBody(req, BODY_CAP);
    } catch (err) {
      if (!res.destroyed) sendJson(res, err.status ?? 400, { detail: err.message }, corsHeaders(req, state.allowed));
      return;
    }
    if (entry && body.length > 0) {
      entry.bodyBytes = body.length;
      entry.body = body.subarray(0, LOGGED_BODY).toString("utf8");
    }

    const found = router.match(req.method, url.pathname, route);
    const ctx = makeContext(req, res, url, route, state, found.params ?? {}, body);
    const run = async () => {
      if (preflight) return answerPreflight(req, res, state.allowed);
      if (!found.handler) {
        return ctx.json(found.status, { detail: found.status === 404 ? "Not Found" : "Method Not Allowed" });
      }
      try {
        await found.handler(ctx);
      } catch (err) {
        if (res.headersSent) return res.destroy();
        ctx.json(err.status ?? 500, { detail: err.status ? err.message : "Internal Server Error" });
        if (!err.status) console.error(err);
      }
    };

    if (fault) return state.faults.apply(fault, ctx, run);
    return run();
  };
}

function upgradeFor(router, state, route, wss) {
  return (req, socket, head) => {
    const url = new URL(req.url, "http://fake.invalid");
    if (!url.pathname.startsWith(CONTROL_PREFIX)) state.log.push(logEntry(req, url, route));
    const refuse = (status, text) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    // Browsers always send an Origin; only the allowed pages may open sockets.
    const origin = req.headers.origin;
    if (origin !== undefined && !state.allowed.has(origin)) return refuse(403, "Forbidden");
    const found = router.matchWs(url.pathname, route);
    if (!found) return refuse(404, "Not Found");
    wss.handleUpgrade(req, socket, head, (ws) => {
      const ctx = { req, url, route, params: found.params, state };
      Promise.resolve(found.handler(ws, ctx)).catch((err) => {
        console.error(err);
        ws.close(1011);
      });
    });
  };
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}

/**
 * Starts both origins. Port 0 picks a free port.
 * @returns {Promise<{ origins: {global: string, ru: string}, state, router: Router, close(): Promise<void> }>}
 */
export async function startChatServer({ port = 0, ruPort = 0, host = "127.0.0.1", allowOrigins = [], loc = "DE" } = {}) {
  const state = createState({ allowOrigins, loc });
  const router = new Router();
  registerRoutes(router, state);
  const wss = new WebSocketServer({ noServer: true });

  const servers = {};
  const origins = {};
  const sockets = new Set();
  for (const [route, p] of [["global", port], ["ru", ruPort]]) {
    const server = createServer(handlerFor(router, state, route));
    server.on("upgrade", upgradeFor(router, state, route, wss));
    server.on("connection", (s) => {
      sockets.add(s);
      s.on("close", () => sockets.delete(s));
    });
    const bound = await listen(server, p, host);
    servers[route] = server;
    origins[route] = `http://${host.includes(":") ? `[${host}]` : host}:${bound}`;
  }

  return {
    origins,
    state,
    router,
    async close() {
      state.faults.clear();
      for (const ws of wss.clients) ws.terminate();
      for (const s of sockets) s.destroy();
      await Promise.all(Object.values(servers).map((s) => new Promise((r) => s.close(() => r()))));
    },
  };
}
