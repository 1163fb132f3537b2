// A forum channel in chromium against the fake chat server: its topics with the
// unread mark, a new topic through the form (tags with an empty part), the tag
// filter sent trimmed in lower case, opening a topic shows its thread and marks it read, and a
// malformed topic page is refused with its text. Screenshots: /work/shots/finding/forum.png, forum-thread.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/finding/";

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function waitFor(check, what, timeout = 5_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const titles = (page) => page.$$eval(".forum-topic-title", (els) => els.map((e) => e.textContent));

async function openForum(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.click(".zv-channel-list >> text=идеи");
  await page.waitForSelector('section[aria-label="Форум идеи"]');
}

describe("forum channel", () => {
  it("creates a topic, filters by tag and marks an opened topic read", async () => {
    const forum = await h.control("/__fake/forum/channels", { name: "идеи", topic: "Предложения и планы" });
    await h.control("/__fake/forum/topics", { channel_id: forum.id, title: "Режим рейда", tags: ["игры"], content: "Давайте добавим рейды по выходным." });
    await h.control("/__fake/forum/topics", { channel_id: forum.id, author: "lev.k", title: "Тёмная тема", tags: ["дизайн", "релиз"], content: "Нужна ночная тема для ноутбуков." });
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openForum(page);
      await waitFor(async () => (await titles(page)).length === 2, "the seeded topics");
      assert.deepEqual(await titles(page), ["● Тёмная тема", "● Режим рейда"]);
      assert.equal(await page.textContent(".forum-header-topic"), "Предложения и планы");

      await page.click("button:has-text('Новая тема')");
      await page.fill('.forum-form input[name="title"]', "Сборка 0.19");
      await page.fill('.forum-form textarea[name="content"]', "Что проверить перед выпуском?");
      await page.fill('.forum-form input[name="tags"]', "Релиз, , qa");
      await page.click(".forum-form button:has-text('Сохранить')");
      await page.waitForSelector(".forum-form", { state: "detached" });
      await waitFor(async () => (await titles(page))[0] === "Сборка 0.19", "the new topic on top");
      const created = (await h.control("/__fake/log")).filter((e) => e.method === "POST" && e.path === `/api/channels/${forum.id}/topics`);
      assert.equal(created.length, 1);
      const sent = JSON.parse(created[0].body);
      assert.deepEqual(sent.tags, ["Релиз", "qa"]);
      assert.match(sent.operation_id, /^[0-9a-f-]{36}$/);
      assert.equal(await page.textContent(".forum-topic:first-child .forum-topic-tags"), "#релиз #qa");

      await page.fill('input[aria-label="Фильтр по тегу"]', "  РЕЛИЗ ");
      await waitFor(async () => (await titles(page)).length === 2 && !(await titles(page)).includes("● Режим рейда"), "the filtered list");
      const asked = (await h.control("/__fake/log")).filter((e) => e.method === "GET" && e.path === `/api/channels/${forum.id}/topics`).at(-1);
      assert.equal(new URLSearchParams(asked.query).get("tag"), "релиз");
      await page.screenshot({ path: shots + "forum.png" });

      await page.click(".forum-topic-open:has-text('Тёмная тема')");
      // The topic's replies are its root message's thread.
      await page.waitForSelector('[role="region"][aria-label="Исходное сообщение"]:has-text("Нужна ночная тема для ноутбуков.")');
      await waitFor(async () => (await titles(page)).includes("Тёмная тема"), "the read topic without its mark");
      await page.screenshot({ path: shots + "forum-thread.png" });
      const reads = (await h.control("/__fake/log")).filter((e) => e.method === "POST" && e.path.endsWith("/read") && e.path.startsWith("/api/forum-topics/"));
      assert.equal(reads.length, 1);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("refuses a malformed topic page with its text", async () => {
    const forum = await h.control("/__fake/forum/channels", { name: "идеи" });
    await h.control("/__fake/forum/topics", { channel_id: forum.id, title: "Тема" });
    await h.control("/__fake/forum/garbage", { times: 1 });
    const { page, close } = await h.openSignedIn();
    try {
      await openForum(page);
      await page.waitForSelector(".forum-error");
      assert.equal(await page.textContent(".forum-error"), "Некорректные данные темы форума");
      await page.click("button:has-text('Обновить')");
      await waitFor(async () => (await titles(page)).length === 1, "the topic after a good answer");
      assert.equal(await page.$(".forum-error"), null);
    } finally {
      await close();
    }
  });
});
