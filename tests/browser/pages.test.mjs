// The built test deployment (web-dist/test) in chromium: the page shell, its
// policy, fonts and icons, and the mini call page.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launchChromium, watchPage } from "./support/chromium.mjs";
import { startStaticServer } from "./support/static-server.mjs";
import { deploy, testBuild } from "./support/test-build.mjs";

let browser;
let site;

before(async () => {
  site = await startStaticServer(testBuild());
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// The client chooses its chat route before it renders: answer the probes here,
// so these tests need no chat server on the deployment's ports.
async function answerRouteProbes(page) {
  for (const origin of Object.values(deploy.chat_origins)) {
    await page.route(origin + "/**", (route) => {
      const path = new URL(route.request().url()).pathname;
      const cors = { "Access-Control-Allow-Origin": site.origin };
      if (path === "/api/health") {
        return route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: '{"status":"ok","service":"Zanvo Chat"}' });
      }
      if (path === "/cdn-cgi/trace") return route.fulfill({ status: 200, headers: cors, contentType: "text/plain", body: "loc=DE\n" });
      return route.fulfill({ status: 404, headers: cors, contentType: "application/json", body: '{"detail":"Not Found"}' });
    });
  }
}

async function openPage(path, { init, viewport, script = true } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1000, height: 700 }, javaScriptEnabled: script });
  const page = await context.newPage();
  const watch = await watchPage(page);
  await answerRouteProbes(page);
  if (init) await page.addInitScript(init);
  const responses = [];
  page.on("response", (r) => responses.push(r));
  const failed = [];
  // The route choice cancels the probes it no longer needs; those are not failures.
  const chatOrigins = Object.values(deploy.chat_origins);
  page.on("requestfailed", (r) => {
    const cancelledProbe = r.failure()?.errorText === "net::ERR_ABORTED" && chatOrigins.some((o) => r.url().startsWith(o + "/"));
    if (!cancelledProbe) failed.push(r.url());
  });
  await page.goto(site.base + path, { waitUntil: "load" });
  return { page, watch, responses, failed, close: () => context.close() };
}

describe("index.html", () => {
  it("shows the splash before any script runs", async () => {
    const { page, close } = await openPage("index.html", { script: false });
    try {
      const splash = await page.evaluate(() => {
        const el = document.querySelector(".zv-splash");
        const img = el.querySelector("img");
        const style = getComputedStyle(el);
        return {
          role: el.getAttribute("role"),
          text: el.textContent.trim(),
          img: [img.getAttribute("src"), img.alt, img.width, img.height, img.naturalWidth, getComputedStyle(img).borderRadius],
          display: style.display,
          height: el.getBoundingClientRect().height,
          viewport: innerHeight,
          lang: document.documentElement.lang,
          title: document.title,
        };
      });
      assert.deepEqual(splash, {
        role: "status",
        text: "Zanvo Chat",
        img: ["./zanvo-chat-v4-192.png", "", 72, 72, 192, "22px"],
        display: "grid",
        height: splash.viewport,
        viewport: splash.viewport,
        lang: "ru",
        title: "Zanvo Chat",
      });
    } finally {
      await close();
    }
  });

  it("the client replaces the splash, with the policy in force and nothing failing", async () => {
    const { page, watch, failed, close } = await openPage("index.html");
    try {
      await page.waitForSelector(".zv-auth");
      assert.equal(await page.$(".zv-splash"), null);
      const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content");
      const connect = csp.split("; ").find((d) => d.startsWith("connect-src ")).split(" ").slice(1);
      for (const origin of [...Object.values(deploy.chat_origins), ...Object.values(deploy.media_origins)]) {
        assert.ok(connect.includes(origin), origin);
        assert.ok(connect.includes(origin.replace(/^http:/, "ws:")), origin);
      }
      assert.deepEqual(await watch.violations(), []);
      assert.deepEqual(watch.problems, []);
      assert.deepEqual(failed, []);

      // The policy is live: a connection to a foreign origin is refused.
      const refused = await page.evaluate(() => fetch("http://127.0.0.1:9/").then(() => "sent", () => "refused"));
      assert.equal(refused, "refused");
      assert.deepEqual(await watch.violations(), ["connect-src http://127.0.0.1:9/"]);
    } finally {
      await close();
    }
  });

  it("the sign-in page loads only the entry chunk and the UI runtime; a reset link adds the reset page", async () => {
    const scripts = (responses) =>
      responses
        .map((r) => new URL(r.url()).pathname.split("/").pop())
        .filter((name) => name.endsWith(".js"))
        .map((name) => name.replace(/-[\w-]{8}\.js$/, ""))
        .sort();
    const signIn = await openPage("index.html");
    try {
      await signIn.page.waitForFunction(() => performance.getEntriesByName("zanvo:sign-in-shown").length === 1);
      assert.ok(await signIn.page.isVisible(".zv-auth-card form"));
      // The bundler may move modules the entry shares with lazy chunks into a chunk of their
      // own; index.html then preloads it with the runtime, and nothing else may load.
      const html = readFileSync(testBuild() + "/index.html", "utf8");
      const preloaded = [...html.matchAll(/rel="modulepreload"[^>]*href="\.\/assets\/([\w.-]+)-[\w-]{8}\.js"/g)].map((m) => m[1]);
      assert.ok(preloaded.includes("preact"), preloaded.join(" "));
      assert.deepEqual(scripts(signIn.responses), ["index", ...preloaded].sort());
      // The realtime sockets are the workspace's: their code stays out of what the sign-in page loads.
      for (const r of signIn.responses.filter((r) => r.url().endsWith(".js"))) assert.ok(!(await r.text()).includes("WebSocket"), r.url());
    } finally {
      await signIn.close();
    }
    const reset = await openPage("index.html#reset-password=once");
    try {
      await reset.page.waitForSelector("text=Восстановление доступа");
      const names = scripts(reset.responses);
      assert.ok(names.includes("ResetPasswordPage") && !names.includes("workspace"), names.join(" "));
      assert.deepEqual(reset.failed, []);
    } finally {
      await reset.close();
    }
  });

  it("loads both Inter subsets from their fixed paths", async () => {
    const { page, watch, responses, close } = await openPage("index.html");
    try {
      const loaded = await page.evaluate(async () => {
        const faces = await document.fonts.load('600 16px "Inter Variable"', "Zanvo Чат");
        return faces.length;
      });
      assert.equal(loaded, 2);
      const fonts = responses
        .filter((r) => r.url().endsWith(".woff2"))
        .map((r) => [r.url().slice(site.base.length), r.status(), r.headers()["content-type"]])
        .sort();
      assert.deepEqual(fonts, [
        ["fonts/inter/files/inter-cyrillic-wght-normal.woff2", 200, "font/woff2"],
        ["fonts/inter/files/inter-latin-wght-normal.woff2", 200, "font/woff2"],
      ]);
      assert.deepEqual(watch.problems, []);
    } finally {
      await close();
    }
  });

  it("links the web app manifest in a browser tab only", async () => {
    for (const [shell, expected] of [[undefined, ["./manifest.webmanifest"]], ["desktop", []]]) {
      const init = shell ? `window.zanvoShell = ${JSON.stringify(shell)};` : undefined;
      const { page, watch, close } = await openPage("index.html", { init });
      try {
        await page.waitForSelector(".zv-auth");
        const links = await page.$$eval('link[rel="manifest"]', (ls) => ls.map((l) => l.getAttribute("href")));
        assert.deepEqual(links, expected, `zanvoShell=${shell}`);
        assert.deepEqual(watch.problems, []);
      } finally {
        await close();
      }
    }
  });

  it("keeps the splash still with reduced motion or power saving", async () => {
    const { page, close } = await openPage("index.html", { script: false });
    try {
      const animation = () => page.$eval(".zv-splash img", (img) => getComputedStyle(img).animationName);
      assert.equal(await animation(), "zv-splash-in");
      await page.evaluate(() => document.documentElement.setAttribute("data-zv-eco", ""));
      assert.equal(await animation(), "none");
      await page.evaluate(() => document.documentElement.removeAttribute("data-zv-eco"));
      await page.emulateMedia({ reducedMotion: "reduce" });
      assert.equal(await animation(), "none");
    } finally {
      await close();
    }
  });
});

describe("mini.html", () => {
  const host = (record) => `
    window.__zvCalls = [];
    window.zanvoHost = { core: { invoke: (cmd, args) => {
      window.__zvCalls.push([cmd, args]);
      return Promise.resolve(${JSON.stringify(record)});
    } } };`;
  const longCall = { name: "Очень длинное название голосового канала сообщества", muted: false, speaking: "", count: 3 };

  it("shows the call in the mini layout, on one line with an ellipsis", async () => {
    const { page, watch, close } = await openPage("mini.html", { init: host(longCall), viewport: { width: 328, height: 142 } });
    try {
      await page.waitForFunction(() => document.querySelector("#restore strong").textContent !== "Звонок");
      const view = await page.evaluate(() => {
        const name = document.querySelector("#restore strong");
        return {
          activity: document.querySelector("p").textContent,
          mute: [document.getElementById("mute").textContent, document.getElementById("mute").getAttribute("aria-pressed")],
          cut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === "ellipsis",
          oneLine: name.getBoundingClientRect().height < 30,
          calls: window.__zvCalls,
        };
      });
      assert.deepEqual(view, {
        activity: "В звонке · 3",
        mute: ["Выключить микрофон", "false"],
        cut: true,
        oneLine: true,
        calls: [["mini_action", { action: "read" }]],
      });
      await page.click("#hangup");
      assert.deepEqual((await page.evaluate(() => window.__zvCalls)).at(-1), ["mini_action", { action: "hangup" }]);
      assert.deepEqual(await watch.violations(), []);
      assert.deepEqual(watch.problems, []);
    } finally {
      await close();
    }
  });

  it("uses the overlay layout in the game window and cannot reach the network", async () => {
    const init = host({ ...longCall, muted: true }) + "window.zvGame = true;";
    const { page, watch, close } = await openPage("mini.html", { init, viewport: { width: 262, height: 66 } });
    try {
      await page.waitForFunction(() => document.body.className === "game" && document.querySelector("p").textContent !== "");
      const view = await page.evaluate(() => ({
        name: document.querySelector("#restore strong").textContent,
        activity: document.querySelector("p").textContent,
        footer: getComputedStyle(document.querySelector("footer")).display,
        border: getComputedStyle(document.body).borderLeft,
      }));
      assert.deepEqual(view, {
        name: "Zanvo · микрофон выкл.",
        activity: "В голосе · 3",
        footer: "none",
        border: "3px solid rgb(90, 225, 194)",
      });
      const attempt = await page.evaluate(() => fetch(location.href).then(() => "sent", () => "refused"));
      assert.equal(attempt, "refused");
      assert.deepEqual(await watch.violations(), [`connect-src ${site.base}mini.html`]);
      assert.ok(watch.problems.every((p) => p.includes("Content Security Policy")), watch.problems.join("\n"));
    } finally {
      await close();
    }
  });
});
