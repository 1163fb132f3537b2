// The client's net modules in chromium against the fake chat server: the page
// chooses its route, signs in with the fake's account, reads "me", opens the
// social socket and downloads a file, and faults come back as Russian errors.
import assert from "node:assert/strict";
import { mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { SESSION_EXPIRED, TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { bundlePage, testDeployment } from "../support/page-bundle.mjs";

const ENTRY = fileURLToPath(new URL("./page/net-page.ts", import.meta.url));

let h;
let site;
let chat;
let control;

async function writePage(dir, origins) {
  const { js } = await bundlePage(ENTRY, "zvNetPage", { __ZANVO_DEPLOY__: JSON.stringify(testDeployment("browser-net", origins)) });
  const connect = [origins.global, origins.ru].flatMap((o) => [o, o.replace(/^http/, "ws")]).join(" ");
  const csp = `default-src 'self'; script-src 'self'; connect-src ${connect}`;
  await writeFile(join(dir, "net-page.js"), js);
  await writeFile(
    join(dir, "index.html"),
    `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="icon" href="data:,">` +
      `<meta http-equiv="Content-Security-Policy" content="${csp}"><script src="./net-page.js"></script></head><body></body></html>`,
  );
}

async function openPage() {
  const context = await h.browser.newContext();
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.goto(site.base + "index.html");
  await page.waitForSelector("html[data-ready]");
  const call = (name, ...args) => page.evaluate(([n, a]) => window.zvNetTest[n](...a), [name, args]);
  return { page, watch, call, close: () => context.close() };
}

async function signedIn() {
  const p = await openPage();
  await control("/__fake/trace", { loc: "RU" });
  assert.equal((await p.call("route")).ok, true);
  const signIn = await p.call("signIn", TEST_ACCOUNT.email, TEST_ACCOUNT.password);
  assert.equal(signIn.ok, true, JSON.stringify(signIn));
  return p;
}

before(async () => {
  const dir = await mkdtemp(join(tmpdir(), "zanvo-net-page-"));
  h = await startFakeSite(dir, (origins) => writePage(dir, origins));
  ({ site, chat, control } = h);
});
after(() => h?.close());
beforeEach(() => control("/__fake/reset", {}));

describe("net modules in the browser", () => {
  it("chooses the route from the trace country and both health answers, and remembers it", async () => {
    for (const [loc, route] of [["RU", "ru"], ["DE", "global"]]) {
      await control("/__fake/reset", {});
      await control("/__fake/trace", { loc });
      const { call, watch, close } = await openPage();
      try {
        const started = Date.now();
        const { ok, value } = await call("route");
        assert.equal(ok, true);
        const { cache, ...choice } = value;
        assert.deepEqual(choice, { origin: chat.origins[route], route, countrySource: "trace", chatOrigin: chat.origins[route] });
        const stored = JSON.parse(cache);
        assert.deepEqual(Object.keys(stored), ["version", "country", "countryAt", "lastGood", "lastGoodAt"]);
        assert.deepEqual([stored.version, stored.country, stored.lastGood], [1, loc, route]);
        assert.ok(stored.countryAt >= started && stored.countryAt === stored.lastGoodAt);
        const probes = (await control("/__fake/log")).map((e) => [e.route, e.method, e.path]).sort();
        assert.deepEqual(probes, [
          ["global", "GET", "/api/health"],
          ["global", "GET", "/cdn-cgi/trace"],
          ["ru", "GET", "/api/health"],
        ]);
        assert.deepEqual(watch.problems, []);
      } finally {
        await close();
      }
    }
  });

  it("signs in with the fake account and reads me over the chosen route, without cookies", async () => {
    const { call, watch, close } = await signedIn();
    try {
      const token = await call("storedToken");
      assert.match(token, /^[\w-]{43}$/);
      const me = await call("me");
      assert.deepEqual(me, { ok: true, value: { ...TEST_ACCOUNT.user } });

      const log = await control("/__fake/log");
      const login = log.find((e) => e.path === "/api/auth/login" && e.method === "POST");
      const read = log.find((e) => e.path === "/api/auth/me" && e.method === "GET");
      assert.equal(login.route, "ru");
      assert.equal(login.headers["content-type"], "application/json");
      assert.equal(login.headers.origin, site.origin);
      assert.deepEqual(JSON.parse(login.body), { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password });
      assert.equal(read.headers.authorization, `Bearer ${token}`);
      assert.ok(log.every((e) => e.headers.cookie === undefined));
      assert.deepEqual(watch.problems, []);
    } finally {
      await close();
    }
  });

  it("opens the social socket with a one-time ticket and receives a scripted frame", async () => {
    const { call, close } = await signedIn();
    try {
      const framed = call("socialFrame");
      let sockets = [];
      for (let i = 0; i < 100 && sockets.length === 0; i++) {
        await new Promise((r) => setTimeout(r, 20));
        sockets = await control("/__fake/sockets");
      }
      assert.deepEqual(
        sockets.map((s) => [s.scope, s.resource_id, s.user_id]),
        [["social", null, TEST_ACCOUNT.user.id]],
      );
      assert.deepEqual(await control("/__fake/sockets/send", { scope: "social", frame: { type: "presence", user_id: "x" } }), { sent: 1 });
      assert.deepEqual(await framed, { ok: true, value: { type: "presence", user_id: "x" } });
      const upgrade = (await control("/__fake/log")).find((e) => e.path === "/api/social/ws");
      assert.equal(upgrade.route, "ru");
      assert.match(upgrade.query, /^ticket=[\w-]+$/);
    } finally {
      await close();
    }
  });

  it("downloads a file and refuses one past its cap, declared or not", async () => {
    const { call, close } = await signedIn();
    try {
      const png = await control("/__fake/files", { base64: "iVBORw0KGgoAAAAN", type: "image/png" });
      assert.deepEqual(await call("download", png.id), { ok: true, value: { type: "image/png", size: 12, head: [0x89, 0x50, 0x4e, 0x47] } });
      for (const declareLength of [true, false]) {
        const big = await control("/__fake/files", { size: 300_000, declareLength, type: "text/html" });
        assert.deepEqual(await call("download", big.id, 200_000), { ok: false, name: "Error", message: "Размер файла превышает лимит 196 КБ" });
        assert.deepEqual(await call("download", big.id), { ok: true, value: { type: "application/octet-stream", size: 300_000, head: [0x61, 0x61, 0x61, 0x61] } });
      }
      assert.deepEqual(await call("download", "9b2c8f7e-0000-4000-8000-000000000000"), { ok: false, name: "ApiError", message: "Файл недоступен или удалён", status: 404 });
    } finally {
      await close();
    }
  });

  it("turns faulty answers into the Russian errors and signs out on an expired session", async () => {
    const { call, watch, close } = await signedIn();
    const ruHost = "127.0.0.1";
    const unexpected = { ok: false, name: "NetworkError", message: `Сервер чата вернул неожиданный ответ. Попробуйте позже или откройте ${ruHost}.` };
    const unreachable = { ok: false, name: "NetworkError", message: `Не удалось связаться с сервером чата. Проверьте интернет и попробуйте открыть запасной адрес ${ruHost}.` };
    try {
      const faults = [
        [{ mode: "status", status: 502, body: "<html>Bad gateway</html>", contentType: "text/html" }, unexpected],
        [{ mode: "status", status: 503, body: { detail: "Сервис на обслуживании" } }, { ok: false, name: "ApiError", message: "Сервис на обслуживании", status: 503 }],
        [{ mode: "garbage" }, unexpected],
        [{ mode: "oversize", bytes: 8 * 1024 * 1024 + 1 }, unexpected],
        [{ mode: "oversize", bytes: 8 * 1024 * 1024 + 1, declareLength: false }, unexpected],
        [{ mode: "drop", at: "body" }, unreachable],
        [{ mode: "drop" }, unreachable],
      ];
      for (const [fault, expected] of faults) {
        await control("/__fake/fault", { path: "/api/auth/me", method: "GET", times: 1, ...fault });
        assert.deepEqual(await call("me"), expected, JSON.stringify(fault));
      }
      assert.equal((await call("me")).ok, true);
      assert.notEqual(await call("storedToken"), null, "faults keep the user signed in");

      await control("/__fake/auth/revoke", {});
      assert.deepEqual(await call("me"), { ok: false, name: "ApiError", message: SESSION_EXPIRED, status: 401 });
      assert.equal(await call("storedToken"), null);
      assert.deepEqual((await call("notifications")).slice(-1), [null]);
      assert.deepEqual(watch.problems.filter((p) => !p.includes("Failed to load resource")), []);
    } finally {
      await close();
    }
  });
});
