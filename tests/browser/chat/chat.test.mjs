// The signed-in client in chromium against the fake chat server: a community
// channel's history, paging, sending with the echo, frames from the server,
// the first-unread banner and read marking, a socket that drops and catches
// up, the frame's dialogs; screenshots go to test-results/chat/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SEED_MESSAGES } from "../../fakes/chat-server/routes/messages.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const GENERAL = SEED.channels.general;
const RAIDS = SEED.channels.raids;

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const rows = (page) => page.$$eval(".channel-messages .message .message-text", (els) => els.map((e) => e.textContent));
/** How many messages the list holds (only those near the viewport are in the page). */
const listed = (page) => page.$eval(".channel-rows", (el) => Number(el.dataset.rows));

/** Every message's text, top to bottom, read by scrolling the list through. */
async function readThrough(page) {
  return page.evaluate(async () => {
    const list = document.querySelector(".channel-messages");
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const seen = new Map();
    list.scrollTop = 0;
    for (;;) {
      await frame();
      for (const row of list.querySelectorAll(".message")) if (!seen.has(row.id)) seen.set(row.id, row.querySelector(".message-text")?.textContent);
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) break;
      list.scrollTop += list.clientHeight / 2;
    }
    return [...seen.values()];
  });
}
const socketsOf = async (scope, resource_id) => (await h.control("/__fake/sockets")).filter((s) => s.scope === scope && (!resource_id || s.resource_id === resource_id));
const sentFrames = async (resource_id) => (await socketsOf("channel", resource_id)).flatMap((s) => s.received.map((t) => JSON.parse(t)));

async function openSpace(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

async function waitFor(check, what, timeout = 5_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("a community channel", () => {
  it("signs in, reads the history, marks it read and jumps to the first unread message", async () => {
    await h.control("/__fake/community/read", { channel_id: GENERAL, message_id: SEED_MESSAGES.ids[2] });
    const { page, watch, close } = await h.open();
    try {
      await page.waitForSelector(".zv-auth-form");
      await page.fill('input[name="email"]', TEST_ACCOUNT.email);
      await page.fill('input[name="password"]', TEST_ACCOUNT.password);
      await page.click('button[type="submit"]');

      // Home first; the space carries its mention.
      assert.equal(await page.textContent(".zv-wp-name"), TEST_ACCOUNT.user.display_name);
      await page.waitForSelector(".zv-rail-badge");
      assert.equal(await page.textContent(".zv-rail-badge"), "1");
      await page.screenshot({ path: shots + "home.png" });

      await openSpace(page);
      assert.equal(await page.textContent(".channel-header-name"), "общий");
      await page.waitForSelector("text=Добро пожаловать в #общий");
      assert.equal((await rows(page)).length, 5);
      assert.equal(await page.textContent(".mention.mine"), "@tester");
      assert.ok(await page.isVisible("text=Перейти к первому непрочитанному"));
      await page.screenshot({ path: shots + "channel.png" });

      // At the bottom, visible and focused: the newest message is marked read.
      const reads = await waitFor(async () => {
        const log = await h.control("/__fake/log?path=" + encodeURIComponent(`/api/channels/${GENERAL}/read`));
        return log.filter((e) => e.method === "POST").length > 0 && log.filter((e) => e.method === "POST");
      }, "the read mark");
      assert.deepEqual(JSON.parse(reads[0].body), { message_id: SEED_MESSAGES.ids[4] });
      await page.waitForSelector(".zv-rail-badge", { state: "detached" });

      await page.click("text=Перейти к первому непрочитанному");
      await page.waitForSelector("text=Показан фрагмент истории · к последним сообщениям ↓");
      assert.equal(await page.getAttribute(".composer-send", "disabled"), "");
      assert.ok(await page.$(`#message-${SEED_MESSAGES.ids[3]}`));
      await page.click("text=Показан фрагмент истории · к последним сообщениям ↓");
      await page.waitForSelector(".channel-banner--fragment", { state: "detached" });
      assert.equal(await page.isVisible("text=Перейти к первому непрочитанному"), false);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("pages back through the history in order to its start", async () => {
    await h.control("/__fake/community/messages", { channel_id: RAIDS, author: "lev.k", content: "Сообщение", count: 120 });
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openSpace(page);
      await page.click("text=рейды");
      await page.waitForSelector("text=Показать более ранние сообщения");
      assert.equal(await listed(page), 50);
      for (const expected of [100, 120]) {
        await page.click("text=Показать более ранние сообщения");
        await waitFor(async () => (await listed(page)) === expected, `${expected} rows`);
      }
      await page.waitForSelector("text=Добро пожаловать в #рейды");
      assert.equal(await page.isVisible("text=Показать более ранние сообщения"), false);
      assert.deepEqual(await readThrough(page), Array.from({ length: 120 }, (_, i) => `Сообщение ${i + 1}`));
      // The latest page (read on opening and again once the socket is open), then two pages before the first shown message.
      const pages = (await h.control("/__fake/log?path=" + encodeURIComponent(`/api/channels/${RAIDS}/messages`))).filter((e) => e.method === "GET");
      assert.deepEqual(pages.slice(-2).map((e) => e.query.split("&")[1]?.split("=")[0]), ["before", "before"]);
      assert.ok(pages.slice(0, -2).every((e) => e.query === "limit=50"));
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("sends a text that comes back as its echo; a refused one goes back to the composer", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openSpace(page);
      await page.fill('textarea[name="message"]', "Привет из браузера");
      await page.press('textarea[name="message"]', "Enter");
      await page.waitForSelector('.message-text:text-is("Привет из браузера")');
      assert.equal(await page.inputValue('textarea[name="message"]'), "");
      assert.ok((await sentFrames(GENERAL)).some((f) => f.type === "message" && f.content === "Привет из браузера"));
      await waitFor(() => page.$eval(".composer", (f) => !f.classList.contains("disabled")), "the composer to accept text again");

      await h.control("/__fake/community/refuse", { mode: "error", message: "Слишком часто" });
      await page.fill('textarea[name="message"]', "Второй раз");
      await page.press('textarea[name="message"]', "Enter");
      await page.waitForSelector('.channel-notice:has-text("Слишком часто")');
      assert.equal(await page.inputValue('textarea[name="message"]'), "Второй раз");
      assert.equal((await rows(page)).includes("Второй раз"), false);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("shows messages and typing from the server's frames; a broken frame changes nothing", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openSpace(page);
      await h.control("/__fake/sockets/send", { scope: "channel", resource_id: GENERAL, raw: "{not json" });
      await h.control("/__fake/sockets/send", {
        scope: "channel",
        resource_id: GENERAL,
        frame: { type: "typing", user_id: SEED.users.lev.id, active: true, display_name: "Лев Котов" },
      });
      await page.waitForSelector("text=Лев Котов печатает…");
      await h.control("/__fake/community/messages", { channel_id: GENERAL, author: "lev.k", content: "@Tester, ты с нами?" });
      await page.waitForSelector('.message-text:has-text("ты с нами?")');
      await page.waitForSelector('.zv-notice:has-text("Лев Котов упомянул вас в #общий")');
      assert.equal((await rows(page)).length, 6);
      await page.screenshot({ path: shots + "incoming.png" });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("a socket that drops reconnects with a new ticket and catches up from the history", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openSpace(page);
      await h.control("/__fake/sockets/close", { scope: "channel", resource_id: GENERAL, code: 4000 });
      // Written while the channel had no socket: only the history read brings it.
      await h.control("/__fake/community/messages", { channel_id: GENERAL, author: "mira", content: "Пока тебя не было", silent: true });
      await page.waitForSelector('.message-text:text-is("Пока тебя не было")');
      await page.waitForSelector(".channel-status--open");
      const tickets = (await h.control("/__fake/log?path=/api/auth/ws-ticket")).filter((e) => e.method === "POST" && JSON.parse(e.body).scope === "channel");
      assert.equal(tickets.length, 2);
      assert.equal((await socketsOf("channel", GENERAL)).length, 1);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});

describe("the frame's dialogs", () => {
  it("creates a space, which opens with its first text channel", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      await page.click('button[aria-label="Создать сервер"]');
      await page.waitForSelector('[role="dialog"] >> text=Придумайте название для нового пространства.');
      await page.fill('[role="dialog"] input', "  Б  ");
      assert.equal(await page.isDisabled('[role="dialog"] button[type="submit"]'), true);
      await page.fill('[role="dialog"] input', "Берлога");
      await page.screenshot({ path: shots + "create-space.png" });
      await page.click('[role="dialog"] button[type="submit"]');
      await page.waitForSelector('[role="dialog"]', { state: "detached" });
      await page.waitForSelector(".zv-space-name:text-is('Берлога')");
      await page.waitForSelector("text=Добро пожаловать в #общий");
      assert.equal(await page.textContent(".zv-channel.active .zv-channel-name"), "общий");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("a wrong invite code keeps the dialog open with the server's answer", async () => {
    const { page, close } = await h.openSignedIn();
    try {
      await page.click('button[aria-label="Войти по коду"]');
      await page.fill('[role="dialog"] input', "NOPE-CODE");
      await page.click('[role="dialog"] button[type="submit"]');
      await page.waitForSelector('[role="dialog"] [role="alert"]:text-is("Приглашение не найдено")');
      await page.keyboard.press("Escape");
      await page.waitForSelector('[role="dialog"]', { state: "detached" });
    } finally {
      await close();
    }
  });
});

describe("how the workspace looks", () => {
  it("answering a message, in a wide and a narrow window", async () => {
    await h.control("/__fake/community/read", { channel_id: GENERAL, message_id: SEED_MESSAGES.ids[2] });
    const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
    try {
      await openSpace(page);
      const target = `#message-${SEED_MESSAGES.ids[3]}`;
      await page.hover(target);
      await page.click(`${target} button[aria-label="Ответить"]`);
      await page.waitForSelector("text=Ответ для @mira");
      // The reply puts the focus into the composer (after its render, so wait for it).
      await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "message");
      await page.keyboard.type("Конечно, буду к девяти!");
      await page.hover(`#message-${SEED_MESSAGES.ids[1]}`);
      await page.screenshot({ path: shots + "reply.png" });
      await page.setViewportSize({ width: 960, height: 680 });
      assert.equal(await page.isVisible(".zv-members"), false);
      await page.screenshot({ path: shots + "narrow.png" });
      await page.press('textarea[name="message"]', "Enter");
      await page.waitForSelector('.message-text:has-text("Конечно, буду к девяти!")');
      assert.match(await page.textContent(".channel-rows .message:last-child .message-text"), /^↪ @mira: Я в деле\. @tester, присоединишься\? Нужен третий игрок\.\nКонечно/);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
