// Injected faults: a test names a path and how its answer should go wrong.
import { ROUTES } from "./router.mjs";

export const FAULT_MODES = ["slow", "status", "garbage", "drop", "oversize"];
const MAX_BYTES = 256 * 1024 * 1024;

function bad(message) {
  return Object.assign(new Error(message), { status: 422 });
}

function optionalInt(f, key, min, max) {
  if (f[key] === undefined) return;
  if (!Number.isInteger(f[key]) || f[key] < min || f[key] > max) throw bad(`${key} must be an integer ${min}..${max}`);
}

/** Checks a fault record from a test; throws a 422 error naming the field. */
export function checkFault(f) {
  if (typeof f.path !== "string" || !f.path.startsWith("/")) throw bad("path must start with /");
  if (!FAULT_MODES.includes(f.mode)) throw bad(`mode must be one of ${FAULT_MODES.join(", ")}`);
  if (f.method !== undefined && (typeof f.method !== "string" || !/^[A-Z]+$/.test(f.method))) throw bad("method must be upper case");
  if (f.route !== undefined && !ROUTES.includes(f.route)) throw bad("route must be global or ru");
  if (f.at !== undefined && !["connect", "body"].includes(f.at)) throw bad("at must be connect or body");
  if (f.declareLength !== undefined && typeof f.declareLength !== "boolean") throw bad("declareLength must be a flag");
  if (f.contentType !== undefined && typeof f.contentType !== "string") throw bad("contentType must be a text");
  optionalInt(f, "times", 1, 1_000_000);
  optionalInt(f, "status", 100, 599);
  optionalInt(f, "delayMs", 0, 600_000);
  optionalInt(f, "bytes", 0, MAX_BYTES);
  return { ...f };
}

export class FaultTable {
  #faults = [];
  #timers = new Set();

  add(fault) {
    const f = checkFault(fault);
    // The same path, method and route is replaced, not stacked.
    this.#faults = this.#faults.filter((o) => !(o.path === f.path && o.method === f.method && o.route === f.route));
    this.#faults.unshift(f);
  }

  list() {
    return this.#faults.map((f) => ({ ...f }));
  }

  clear() {
    this.#faults = [];
    for (const t of this.#timers) clearTimeout(t);
    this.#timers.clear();
  }

  /** The fault for this request, counting one use of it. Preflights are left alone unless named. */
  take(method, pathname, route) {
    const f = this.#faults.find(
      (o) =>
        o.path === pathname &&
        (o.method === undefined ? method !== "OPTIONS" : o.method === method) &&
        (o.route === undefined || o.route === route),
    );
    if (!f) return null;
    if (f.times !== undefined && --f.times === 0) this.#faults = this.#faults.filter((o) => o !== f);
    return f;
  }

  /** Answers the request the faulty way; `next` runs the real handler (used by "slow"). */
  apply(f, ctx, next) {
    const { res, req } = ctx;
    switch (f.mode) {
      case "slow": {
        const timer = setTimeout(() => {
          this.#timers.delete(timer);
          if (!res.destroyed && !res.headersSent) next();
        }, f.delayMs ?? 30_000);
        this.#timers.add(timer);
        res.on("close", () => {
          clearTimeout(timer);
          this.#timers.delete(timer);
        });
        return;
      }
      case "status": {
        const status = f.status ?? 500;
        if (f.body === undefined) return ctx.json(status, { detail: "Injected fault" });
        if (typeof f.body === "string") return ctx.text(status, f.body, f.contentType ?? "text/plain; charset=utf-8");
        return ctx.json(status, f.body, f.contentType ? { "Content-Type": f.contentType } : {});
      }
      case "garbage": {
        // Not JSON and not even valid UTF-8.
        const n = f.bytes ?? 64;
        const body = Buffer.alloc(n);
        for (let i = 0; i < n; i++) body[i] = i % 7 === 3 ? 0xff : 0x7b + (i % 5);
        res.writeHead(f.status ?? 200, {
          ...ctx.cors,
          "Content-Type": f.contentType ?? "application/json",
          "Content-Length": body.length,
        });
        return res.end(body);
      }
      case "drop": {
        if (f.at === "body") {
          // Commit the head and a little of the body, then cut the connection.
          res.writeHead(200, { ...ctx.cors, "Content-Type": f.contentType ?? "application/json", "Content-Length": 4096 });
          res.write('{"partial":');
          res.flushHeaders?.();
          setImmediate(() => req.socket.destroy());
          return;
        }
        return req.socket.destroy();
      }
      case "oversize":
        return sendOversize(ctx, f);
      default:
        throw new Error(`unknown fault mode ${f.mode}`);
    }
  }
}

// A well-formed JSON body of exactly `bytes` bytes, so only its size is wrong.
function sendOversize(ctx, f) {
  const total = Math.max(f.bytes ?? 5 * 1024 * 1024 + 1, 10);
  const headers = { ...ctx.cors, "Content-Type": f.contentType ?? "application/json" };
  if (f.declareLength !== false) headers["Content-Length"] = total;
  ctx.res.writeHead(f.status ?? 200, headers);
  const head = Buffer.from('{"pad":"');
  const tail = Buffer.from('"}');
  let left = total - head.length - tail.length;
  const piece = Buffer.alloc(64 * 1024, 0x61);
  const res = ctx.res;
  res.write(head);
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, piece.length);
      left -= n;
      if (!res.write(piece.subarray(0, n))) return void res.once("drain", pump);
    }
    res.end(tail);
  };
  pump();
}
