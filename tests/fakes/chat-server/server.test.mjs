// The fake chat server as tests will use it: started as a program, driven over HTTP.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { request as httpRequest } from "node:http";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

const PAGE = "http://127.0.0.1:9";
let child;
let origins;

function request(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, { method, headers }, (res) => {
      const parts = [];
      res.on("data", (c) => parts.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
      res.on("error", reject);
      res.on("aborted", () => reject(new Error("aborted")));
    });
    req.on("error", reject);
    req.end(body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body));
  });
}

const post = (path, body) => request(origins.global + path, { method: "POST", body, headers: { "Content-Type": "application/json" } });
const fault = async (f) => assert.equal((await post("/__fake/fault", f)).status, 200);

before(async () => {
  const server = fileURLToPath(new URL("./server.mjs", import.meta.url));
  child = spawn(process.execPath, [server, "--port", "0", "--ru-port", "0", "--allow-origin", PAGE, "--loc", "NL"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  origins = JSON.parse(line);
});

after(async () => {
  child.kill("SIGTERM");
  const [code] = await once(child, "exit");
  assert.equal(code, 0);
});

beforeEach(async () => {
  assert.equal((await post("/__fake/reset")).status, 204);
});

describe("fake chat server", () => {
  it("prints both origins as loopback http with distinct ports", () => {
    assert.match(origins.global, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.match(origins.ru, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(origins.global, origins.ru);
  });

  it("answers health on both routes and the trace on the global route only", async () => {
    for (const origin of [origins.global, origins.ru]) {
      const res = await request(origin + "/api/health");
      assert.equal(res.status, 200);
      assert.equal(res.headers["content-type"], "application/json");
      assert.deepEqual(JSON.parse(res.body), { status: "ok", service: "Zanvo Chat" });
    }
    const trace = await request(origins.global + "/cdn-cgi/trace");
    assert.equal(trace.headers["content-type"], "text/plain");
    assert.deepEqual(trace.body.toString().split("\n").filter((l) => l.startsWith("loc")), ["loc=NL"]);
    assert.equal((await request(origins.ru + "/cdn-cgi/trace")).status, 404);

    await post("/__fake/trace", { loc: "RU" });
    assert.match((await request(origins.global + "/cdn-cgi/trace")).body.toString(), /^loc=RU$/m);
    await post("/__fake/trace", { loc: null });
    assert.doesNotMatch((await request(origins.global + "/cdn-cgi/trace")).body.toString(), /loc=/);
    await post("/__fake/reset");
    assert.match((await request(origins.global + "/cdn-cgi/trace")).body.toString(), /^loc=NL$/m);
  });

  it("echoes only allowed origins, on answers and preflights", async () => {
    for (const origin of ["quelt://localhost", PAGE]) {
      const res = await request(origins.ru + "/api/health", { headers: { Origin: origin } });
      assert.equal(res.headers["access-control-allow-origin"], origin);
      const pre = await request(origins.global + "/api/health", {
        method: "OPTIONS",
        headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type" },
      });
      assert.equal(pre.status, 204);
      assert.equal(pre.headers["access-control-allow-origin"], origin);
      assert.equal(pre.headers["access-control-allow-headers"], "Authorization, Content-Type, X-File-Name");
      assert.match(pre.headers["access-control-allow-methods"], /\bPOST\b/);
    }
    for (const origin of ["https://quelt.localhost", "http://127.0.0.1:10", "null"]) {
      const res = await request(origins.global + "/api/health", { headers: { Origin: origin } });
      assert.equal(res.status, 200);
      assert.equal(res.headers["access-control-allow-origin"], undefined);
      const pre = await request(origins.global + "/api/health", { method: "OPTIONS", headers: { Origin: origin, "Access-Control-Request-Method": "GET" } });
      assert.equal(pre.status, 403);
      assert.equal(pre.headers["access-control-allow-origin"], undefined);
    }
  });

  it("logs requests with method, path, headers and body, but not its own control calls", async () => {
    await request(origins.ru + "/api/health?x=1", { headers: { Authorization: "Bearer t" } });
    await request(origins.global + "/api/nothing", { method: "PUT", body: { a: 1 } });
    const log = JSON.parse((await request(origins.global + "/__fake/log")).body);
    assert.deepEqual(
      log.map((e) => [e.route, e.method, e.path, e.query, e.headers.authorization, e.body]),
      [
        ["ru", "GET", "/api/health", "x=1", "Bearer t", undefined],
        ["global", "PUT", "/api/nothing", "", undefined, '{"a":1}'],
      ],
    );
    const filtered = JSON.parse((await request(origins.global + "/__fake/log?path=/api/nothing")).body);
    assert.equal(filtered.length, 1);
  });

  it("injects faults per path, route and count, keeping CORS on faulty answers", async () => {
    await fault({ path: "/api/health", mode: "status", status: 503, route: "ru", times: 1 });
    const hit = await request(origins.ru + "/api/health", { headers: { Origin: PAGE } });
    assert.equal(hit.status, 503);
    assert.equal(hit.headers["access-control-allow-origin"], PAGE);
    assert.equal((await request(origins.global + "/api/health")).status, 200, "other route untouched");
    assert.equal((await request(origins.ru + "/api/health")).status, 200, "used up after one hit");

    await fault({ path: "/cdn-cgi/trace", mode: "status", status: 200, body: "loc=RU\nloc=DE\n", contentType: "text/plain" });
    assert.equal((await request(origins.global + "/cdn-cgi/trace")).body.toString(), "loc=RU\nloc=DE\n");

    await fault({ path: "/api/health", mode: "garbage" });
    const garbage = await request(origins.global + "/api/health");
    assert.equal(garbage.status, 200);
    assert.equal(garbage.headers["content-type"], "application/json");
    assert.throws(() => new TextDecoder("utf-8", { fatal: true }).decode(garbage.body));
  });

  it("answers oversize bodies with and without a declared length", async () => {
    await fault({ path: "/api/health", mode: "oversize", bytes: 300_000 });
    const declared = await request(origins.global + "/api/health");
    assert.equal(declared.headers["content-length"], "300000");
    assert.equal(declared.body.length, 300_000);
    assert.equal(JSON.parse(declared.body).pad.length, 300_000 - 10);

    await fault({ path: "/api/health", mode: "oversize", bytes: 5000, declareLength: false });
    const streamed = await request(origins.global + "/api/health");
    assert.equal(streamed.headers["content-length"], undefined);
    assert.equal(streamed.headers["transfer-encoding"], "chunked");
    assert.equal(streamed.body.length, 5000);
  });

  it("drops connections before the head or in the middle of the body", async () => {
    await fault({ path: "/api/health", mode: "drop" });
    await assert.rejects(request(origins.global + "/api/health"), /socket hang up|ECONNRESET/);
    await fault({ path: "/api/health", mode: "drop", at: "body" });
    await assert.rejects(request(origins.global + "/api/health"), /aborted|ECONNRESET|terminated/);
  });

  it("holds a slow answer back until the client gives up, and reset clears faults", async () => {
    await fault({ path: "/api/health", mode: "slow", delayMs: 60_000 });
    await assert.rejects(fetch(origins.global + "/api/health", { signal: AbortSignal.timeout(300) }), { name: "TimeoutError" });
    assert.equal((await request(origins.global + "/cdn-cgi/trace")).status, 200, "other paths are not held");
    await post("/__fake/reset");
    assert.equal((await request(origins.global + "/api/health")).status, 200);
  });

  it("refuses malformed fault records", async () => {
    for (const f of [{ path: "api", mode: "drop" }, { path: "/a", mode: "explode" }, { path: "/a", mode: "status", status: 99 }]) {
      assert.equal((await post("/__fake/fault", f)).status, 422);
    }
    assert.equal((await post("/__fake/fault", "not json")).status, 422);
  });

  it("upgrades sockets for allowed origins and refuses foreign ones", async () => {
    const url = origins.global.replace("http:", "ws:") + "/__fake/echo";
    const ws = new WebSocket(url, { origin: "quelt://localhost" });
    await once(ws, "open");
    ws.send("ping");
    const [data] = await once(ws, "message");
    assert.equal(data.toString(), "ping");
    ws.close();

    const foreign = new WebSocket(url, { origin: "http://evil.test" });
    const [err] = await once(foreign, "error");
    assert.match(err.message, /403/);
  });
});
