// Personal conversations in chromium with two accounts on the fake chat
// server: messages both ways over the conversation socket with typing shown,
// paging back through a long conversation, the incoming-call banner, and a
// notification's conversation opened. Screenshots go to /work/shots/home/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SOCIAL_SEED } from "../../fakes/chat-server/routes/conversations.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/home/";
const MIRA_CHAT = SOCIAL_SEED.conversations.mira;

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

/** A signed-in page of any seeded user; it records the "zv:ring" and "zv:inbox" events. */
async function openAs(username) {
  const { token } = await h.control("/__fake/social/session", { username });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
    window.__rings = [];
    window.__inbox = [];
    window.addEventListener("zv:ring", (e) => window.__rings.push(e.detail));
    window.addEventListener("zv:inbox", (e) => window.__inbox.push(e.detail));
  };
  return h.open("index.html", { init, arg: token });
}

const texts = (page) => page.$$eval(".dm-messages .message .message-text", (els) => els.map((e) => e.textContent));
const typingLine = (page) => page.$eval(".dm-footer .channel-typing", (el) => el.textContent);

async function openConversation(page, label) {
  await page.click(`.dm-row[aria-label^="${label}"]`);
  await page.waitForSelector('.dm-view textarea[placeholder^="Написать"]');
}

describe("personal conversations", () => {
  it("two accounts exchange messages over the socket and see each other typing", async () => {
    const tester = await openAs("tester");
    const mira = await openAs("mira");
    try {
      await tester.page.waitForSelector(".dm-row");
      await tester.page.screenshot({ path: shots + "home.png" });
      await openConversation(tester.page, "Диалог с Мира Соколова");
      await openConversation(mira.page, "Диалог с Тестер");
      assert.deepEqual(await texts(tester.page), ["Привет! Как тебе новая сборка?", "Пока всё летает 🚀"]);

      // Typing is shown on the other side, then the text arrives there.
      await tester.page.fill(".dm-view textarea", "Мира, вечером созвонимся?");
      await waitFor(async () => (await typingLine(mira.page)) === "Тестер печатает…", "typing on mira's side");
      await tester.page.press(".dm-view textarea", "Enter");
      await waitFor(async () => (await texts(mira.page)).includes("Мира, вечером созвонимся?"), "the text at mira");
      await waitFor(async () => (await texts(tester.page)).at(-1) === "Мира, вечером созвонимся?", "the echo at tester");
      assert.equal(await tester.page.inputValue(".dm-view textarea"), "");
      await waitFor(async () => (await typingLine(mira.page)) === "", "typing hidden after the send");

      // And the other way round.
      await mira.page.fill(".dm-view textarea", "Давай в девять!");
      await waitFor(async () => (await typingLine(tester.page)) === "Мира Соколова печатает…", "typing on tester's side");
      await tester.page.screenshot({ path: shots + "conversation-typing.png" });
      await mira.page.press(".dm-view textarea", "Enter");
      await waitFor(async () => (await texts(tester.page)).at(-1) === "Давай в девять!", "mira's text at tester");
      await tester.page.screenshot({ path: shots + "conversation.png" });

      // Both read what they see: the server holds the newest message as read for both.
      const state = await h.control("/__fake/social");
      const chat = state.conversations.find((c) => c.id === MIRA_CHAT);
      const newest = chat.messages.at(-1).id;
      await waitFor(async () => {
        const s = await h.control("/__fake/social");
        const reads = s.conversations.find((c) => c.id === MIRA_CHAT).reads;
        return reads[SEED.users.mira.id] === newest && reads["5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f"] === newest;
      }, "read marks of both");
      assert.deepEqual(unexpected(tester.watch.problems), []);
      assert.deepEqual(unexpected(mira.watch.problems), []);
    } finally {
      await tester.close();
      await mira.close();
    }
  });

  it("pages back through a long conversation until its start", async () => {
    await h.control("/__fake/social/messages", { conversation_id: MIRA_CHAT, author: "mira", content: "Старое", count: 230 });
    const tester = await openAs("tester");
    try {
      await openConversation(tester.page, "Диалог с Мира Соколова");
      const rows = () => tester.page.$eval(".dm-rows", (el) => Number(el.dataset.rows));
      await waitFor(async () => (await rows()) === 100, "the latest page");
      for (const expected of [200, 232]) {
        await tester.page.click("text=Показать более ранние сообщения");
        await waitFor(async () => (await rows()) === expected, `${expected} rows`);
      }
      assert.equal(await tester.page.$("text=Показать более ранние сообщения"), null);
      await tester.page.waitForSelector("text=Начало вашей личной переписки с @mira");
      assert.deepEqual(unexpected(tester.watch.problems), []);
    } finally {
      await tester.close();
    }
  });

  it("an incoming call selects its conversation with a banner that decline clears", async () => {
    const tester = await openAs("tester");
    try {
      await tester.page.waitForSelector(".dm-row");
      const { mira } = SEED.users;
      const caller = { id: mira.id, username: mira.username, display_name: mira.display_name, avatar_color: mira.avatar_color };
      await h.control("/__fake/sockets/send", { scope: "social", frame: { type: "incoming_call", conversation_id: MIRA_CHAT, caller } });
      await tester.page.waitForSelector("text=Мира Соколова звонит");
      assert.equal(await tester.page.getAttribute(`.dm-row[aria-label^="Диалог с Мира"]`, "aria-current"), "true");
      await tester.page.screenshot({ path: shots + "incoming-call.png" });
      // What was being written stays through the call.
      await tester.page.fill(".dm-view textarea", "черновик");
      await tester.page.click("text=Отклонить");
      await waitFor(async () => (await tester.page.$("text=Мира Соколова звонит")) === null, "the banner gone");
      assert.equal(await tester.page.inputValue(".dm-view textarea"), "черновик");
      assert.deepEqual(await tester.page.evaluate(() => window.__rings), [true, false]);
      assert.deepEqual(unexpected(tester.watch.problems), []);
    } finally {
      await tester.close();
    }
  });

  it("counts unread messages in the list and in zv:inbox until the conversation is opened and read", async () => {
    const tester = await openAs("tester");
    try {
      await tester.page.waitForSelector(".dm-row");
      await h.control("/__fake/social/messages", { conversation_id: MIRA_CHAT, author: "mira", content: "Ты тут?" });
      await tester.page.waitForSelector('.dm-row[aria-label="Диалог с Мира Соколова · непрочитанных: 1"]');
      assert.deepEqual((await tester.page.evaluate(() => window.__inbox.at(-1))).counts, { [MIRA_CHAT]: 1 });
      await openConversation(tester.page, "Диалог с Мира Соколова");
      await tester.page.waitForSelector('.dm-row[aria-label="Диалог с Мира Соколова"]');
      assert.deepEqual((await tester.page.evaluate(() => window.__inbox.at(-1))).counts, {});
      assert.deepEqual(unexpected(tester.watch.problems), []);
    } finally {
      await tester.close();
    }
  });
});
