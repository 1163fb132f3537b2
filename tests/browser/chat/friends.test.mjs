// Friends, groups and "Избранное" in chromium with two accounts on the fake
// chat server: a request sent and accepted from the other account; a group
// created, renamed and a member removed; saved copies with a note, a tag and
// a forward. Screenshots go to /work/shots/friends/.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SEED_MESSAGES } from "../../fakes/chat-server/routes/messages.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = existsSync("/work/shots") ? "/work/shots/friends/" : repo + "test-results/friends/";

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

/** A signed-in page of any seeded user. */
async function openAs(username) {
  const { token } = await h.control("/__fake/social/session", { username });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  return { ...(await h.open("index.html", { init, arg: token })), token };
}

const nav = (page, name) => page.locator(".dm-friends-nav .dm-nav", { hasText: name }).click();

describe("friends and groups", () => {
  it("a request sent from one account is accepted on the other and both see the friendship", async () => {
    const tester = await openAs("tester");
    const nika = await openAs("nika");
    try {
      const page = tester.page;
      await page.waitForSelector(".fr-page");
      await page.screenshot({ path: shots + "friends.png" });
      await nav(page, "Добавить друга");
      // One letter sends nothing.
      await page.fill(".fr-search input", "n");
      await page.click(".fr-search button");
      await page.fill(".fr-search input", "ник");
      await page.click(".fr-search button");
      const card = page.locator(".fr-card", { hasText: "@nika" });
      await card.getByRole("button", { name: "Добавить" }).click();
      await card.locator(".fr-state", { hasText: "Заявка отправлена" }).waitFor();
      const searches = (await h.control("/__fake/log")).filter((e) => e.method === "GET" && e.path === "/api/social/search");
      assert.deepEqual(
        searches.map((e) => e.query),
        ["q=" + encodeURIComponent("ник")],
      );

      // Nika sees the request counted and accepts it.
      await nika.page.locator(".dm-friends-nav .dm-nav", { hasText: "Заявки" }).locator(".dm-count", { hasText: "1" }).waitFor();
      await nav(nika.page, "Заявки");
      await nika.page.locator(".fr-requests h3", { hasText: "Входящие — 1" }).waitFor();
      await nika.page.locator(".fr-card", { hasText: "@tester" }).getByRole("button", { name: "Принять" }).click();
      await nika.page.locator(".fr-requests h3", { hasText: "Входящие — 0" }).waitFor();

      // The acceptance reaches the sender over the social socket.
      await nav(page, "Все друзья");
      await page.locator(".fr-card", { hasText: "Ника" }).waitFor();
      await page.fill(".fr-filter", "@НИКА");
      assert.deepEqual(await page.locator(".fr-card strong").allTextContents(), ["Ника"]);
      await page.fill(".fr-filter", "");
      await page.screenshot({ path: shots + "friends-all.png" });
      assert.deepEqual(unexpected(tester.watch.problems), []);
      assert.deepEqual(unexpected(nika.watch.problems), []);
    } finally {
      await tester.close();
      await nika.close();
    }
  });

  it("creates a group, renames it and removes a member; the others see the change", async () => {
    const tester = await openAs("tester");
    const mira = await openAs("mira");
    try {
      const page = tester.page;
      await page.waitForSelector(".fr-page");
      await page.click(".dm-create-group");
      const dialog = page.locator('[role="dialog"][aria-label="Новая компания"]');
      await dialog.locator('input[type="checkbox"]').first().waitFor();
      await dialog.locator("label", { hasText: "Мира Соколова" }).locator("input").check();
      await dialog.locator("label", { hasText: "Лев Котов" }).locator("input").check();
      await dialog.locator("label", { hasText: "Название" }).locator("input").fill("Вечерний рейд");
      const submit = dialog.locator('button[type="submit"]');
      assert.equal(await submit.textContent(), "Создать группу · 3 участников");
      await submit.click();
      await dialog.waitFor({ state: "detached" });

      // The new group is open with its details beside it.
      const details = page.locator('.dm-details[aria-label="Группа"]');
      await details.locator(".fr-group h3", { hasText: "Участники · 3" }).waitFor();
      assert.match(await page.locator(".dm-row[aria-current='true']").getAttribute("aria-label"), /^Группа Вечерний рейд/);

      await details.locator(".fr-rename input").fill("Ночной рейд");
      await details.getByRole("button", { name: "Сохранить" }).click();
      await page.locator(".dm-row[aria-label^='Группа Ночной рейд']").waitFor();
      await details.getByRole("button", { name: "Убрать Лев Котов из группы" }).click();
      await details.locator(".fr-question", { hasText: "Убрать Лев Котов из группы?" }).waitFor();
      await details.locator(".fr-question").getByRole("button", { name: "Убрать" }).click();
      await details.locator(".fr-group h3", { hasText: "Участники · 2" }).waitFor();
      await page.screenshot({ path: shots + "group-details.png" });

      const group = (await h.control("/__fake/social")).conversations.find((c) => c.title === "Ночной рейд");
      assert.deepEqual(group.participants, ["5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f", SEED.users.mira.id]);
      // Mira, a member, sees the renamed group without reloading.
      await mira.page.locator(".dm-row[aria-label^='Группа Ночной рейд']").waitFor();

      // The same details in the header's "Участники группы" dialog.
      await page.click('.dm-tool[aria-label="Участники группы"]');
      const members = page.locator('[role="dialog"][aria-label="Участники группы"]');
      await members.locator(".fr-group h3", { hasText: "Участники · 2" }).waitFor();
      await page.keyboard.press("Escape");
      await members.waitFor({ state: "detached" });
      assert.deepEqual(unexpected(tester.watch.problems), []);
      assert.deepEqual(unexpected(mira.watch.problems), []);
    } finally {
      await tester.close();
      await mira.close();
    }
  });
});

describe("«Избранное»", () => {
  it("shows saved copies, keeps a note and a tag, and forwards a copy", async () => {
    const tester = await openAs("tester");
    try {
      const sources = SEED_MESSAGES.ids.slice(0, 2).map((id) => ({ kind: "channel", channel_id: SEED.channels.general, message_id: id }));
      const res = await fetch(h.chat.origins.global + "/api/saved/copies", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer " + tester.token },
        body: JSON.stringify({ operation_id: randomUUID(), sources }),
      });
      assert.ok(res.ok, String(res.status));
      const page = tester.page;
      await page.click('.zv-rail button[aria-label="Избранное"]');
      const panel = page.locator('.sv-panel[aria-label="Избранное"]');
      await panel.locator(".sv-item").nth(1).waitFor();
      assert.equal(await panel.locator(".sv-origin").count(), 2);
      await page.locator(".dm-saved-note", { hasText: "Личные заметки и сохранённые копии" }).waitFor();

      await panel.locator(".sv-note textarea").fill("Не забыть про рейд в девять");
      await panel.getByRole("button", { name: "Сохранить заметку" }).click();
      await panel.locator(".sv-status", { hasText: "Заметка сохранена" }).waitFor();
      await panel.locator(".sv-content", { hasText: "Не забыть про рейд в девять" }).waitFor();
      assert.equal(await panel.locator(".sv-note textarea").inputValue(), "");

      const copy = panel.locator(".sv-item", { has: page.locator(".sv-origin") }).first();
      await copy.getByRole("button", { name: "Тег" }).click();
      await copy.locator('input[aria-label="Название тега"]').fill("#Рейд");
      await copy.getByRole("button", { name: "Добавить" }).click();
      await panel.getByRole("button", { name: "#рейд" }).click();
      assert.equal(await panel.locator(".sv-item").count(), 1);
      await panel.getByRole("button", { name: "Все записи" }).click();
      assert.equal(await panel.locator(".sv-item").count(), 3);

      await copy.locator(".sv-pick input").check();
      await panel.screenshot({ path: shots + "saved.png" });
      await page.screenshot({ path: shots + "saved-page.png" });
      await panel.getByRole("button", { name: "Переслать выбранные (1)" }).click();
      const dialog = page.locator(".forward-dialog");
      await dialog.locator(".forward-target", { hasText: "#новости" }).locator("input").check();
      await dialog.getByRole("button", { name: "Переслать" }).click();
      await dialog.waitFor({ state: "detached" });
      await panel.locator(".sv-status", { hasText: "Копии пересланы" }).waitFor();
      assert.equal(await panel.getByRole("button", { name: /Переслать выбранные/ }).count(), 0);
      const { messages } = await h.control("/__fake/community");
      assert.equal(messages[SEED.channels.news].length, 1);

      // The tag stayed on this device after a reload.
      await page.reload();
      await page.click('.zv-rail button[aria-label="Избранное"]');
      await panel.getByRole("button", { name: "#рейд" }).waitFor();
      await page.getByRole("button", { name: "К сообщениям" }).click();
      await panel.waitFor({ state: "detached" });
      assert.deepEqual(unexpected(tester.watch.problems), []);
    } finally {
      await tester.close();
    }
  });
});
