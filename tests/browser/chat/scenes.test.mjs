// Community scenes with two accounts on the fake chat server: the owner changes
// the scene in the editor and the member's side bar follows; the member's own
// save is refused. Screenshots go to $ZANVO_SHOTS (or /work/shots/chanlist/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected, watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { bundlePage, testDeployment } from "../support/page-bundle.mjs";
import { copyTestBuild, pointAt } from "../support/test-build.mjs";

const shots = (process.env.ZANVO_SHOTS ?? "/work/shots/chanlist") + "/";
const PAGE = fileURLToPath(new URL("./page/scene-editor-page.tsx", import.meta.url));
const SCENE = `/api/spaces/${SEED.space}/scene`;

let h;

async function buildEditorPage(dir, origins) {
  await mkdir(dir, { recursive: true });
  const page = await bundlePage(PAGE, "zvScenePage", { __ZANVO_DEPLOY__: JSON.stringify(testDeployment("browser-scenes", origins)) });
  const csp = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ${origins.global} ${origins.ru}`;
  await writeFile(join(dir, "page.js"), page.js);
  await writeFile(join(dir, "page.css"), page.css + "\nbody { margin: 0; background: #1b1e25; color: #eef1ff; font-family: sans-serif; }\n");
  await writeFile(
    join(dir, "index.html"),
    `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="icon" href="data:,">` +
      `<meta http-equiv="Content-Security-Policy" content="${csp}"><link rel="stylesheet" href="./page.css">` +
      `</head><body><script src="./page.js"></script></body></html>`,
  );
}

before(async () => {
  const copy = copyTestBuild("zanvo-scenes-");
  h = await startFakeSite(copy, async (origins) => {
    pointAt(copy, origins);
    await buildEditorPage(join(copy, "scene-editor"), origins);
  });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const tokenOf = async (who) => (who === "member" ? h.signIn() : (await h.control("/__fake/people/session", { user_id: SEED.users.mira.id })).access_token);

async function open(who, path, viewport = { width: 1280, height: 800 }) {
  const token = await tokenOf(who);
  const context = await h.browser.newContext({ viewport, locale: "ru-RU" });
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.addInitScript((t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  }, token);
  await page.goto(h.site.base + path);
  return { page, watch, close: () => context.close() };
}

const openEditor = async (who) => {
  const opened = await open(who, `scene-editor/index.html?space=${SEED.space}`, { width: 620, height: 520 });
  await opened.page.getByRole("button", { name: "Применить к серверу" }).waitFor();
  return opened;
};

async function openSidebar(who) {
  const opened = await open(who, "index.html");
  await opened.page.click('button[aria-label^="Zanvo Лаборатория"]');
  await opened.page.waitForSelector(".zv-channel-item");
  return opened;
}

const sceneGets = async () => (await h.control("/__fake/log")).filter((e) => e.method === "GET" && e.path === SCENE).length;

describe("community scenes with an owner and a member", () => {
  it("the owner's new scene reaches the member's side bar; an unknown scene from the server is ignored", async () => {
    const member = await openSidebar("member");
    const owner = await openEditor("owner");
    try {
      await member.page.waitForSelector(".zv-server-art.zv-scene-none");
      await owner.page.getByRole("button", { name: "Орбита" }).click();
      await owner.page.getByRole("button", { name: "Бубенцы" }).click();
      await owner.page.getByRole("button", { name: "Применить к серверу" }).click();
      await owner.page.getByRole("status").filter({ hasText: "Сохранено для всех участников" }).waitFor();
      await owner.page.screenshot({ path: shots + "scene-editor.png" });
      await member.page.waitForSelector('.zv-server-art.zv-scene-orbit svg[data-scene="orbit"]');
      await member.page.screenshot({ path: shots + "scene-banner-member.png" });

      // A landscape we do not know: the member keeps the orbit.
      await h.control("/__fake/scene", { space_id: SEED.space, scene: { landscape: "moon", sound: "bells" } });
      const gets = await sceneGets();
      await member.page.evaluate(() => window.dispatchEvent(new Event("zv:scene")));
      for (let i = 0; i < 100 && (await sceneGets()) === gets; i++) await new Promise((r) => setTimeout(r, 50));
      assert.ok((await sceneGets()) > gets);
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await member.page.locator(".zv-server-art.zv-scene-orbit").count(), 1);
      assert.deepEqual(unexpected(member.watch.problems), []);
      assert.deepEqual(unexpected(owner.watch.problems), []);
    } finally {
      await member.close();
      await owner.close();
    }
  });

  it("a member's save is refused: the form keeps the choice with the error and the scene stays", async () => {
    const member = await openEditor("member");
    try {
      await member.page.getByRole("button", { name: "Город" }).click();
      await member.page.getByRole("button", { name: "Применить к серверу" }).click();
      await member.page.getByRole("alert").filter({ hasText: "Не удалось сохранить оформление" }).waitFor();
      assert.equal(await member.page.getByRole("button", { name: "Город" }).getAttribute("aria-pressed"), "true");
      assert.equal(await member.page.getByRole("button", { name: "Применить к серверу" }).isDisabled(), false);
      const res = await fetch(h.chat.origins.global + SCENE, { headers: { Authorization: "Bearer " + (await h.signIn()) } });
      assert.deepEqual(await res.json(), { landscape: "none", sound: "inherit" });
      await member.page.screenshot({ path: shots + "scene-editor-refused.png" });
    } finally {
      await member.close();
    }
  });
});
