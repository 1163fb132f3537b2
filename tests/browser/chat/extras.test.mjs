// Polls and meet-ups end to end in chromium against the fake server: a poll made in the
// composer is answered from two accounts and both pages show the shares; a meet-up made in
// the composer is attended from the second account and its .ics download reads back, through
// a calendar parser, with the fields of the card. Screenshots: /work/shots/extras/poll.png
// and meetup.png (and test-results/chat/).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import ICAL from "ical.js";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const SHOTS_OUT = "/work/shots/extras/";
const POLL_PANEL = 'section[aria-label="Создание опроса"]';
const MEETUP_PANEL = 'section[aria-label="Создание игровой встречи"]';
const SEND = 'button[aria-label="Отправить сообщение"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
  try {
    mkdirSync(SHOTS_OUT, { recursive: true });
  } catch {
    // Only the repository copy then.
  }
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function api(method, path, body, token) {
  const res = await fetch(h.chat.origins.global + path, {
    method,
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `${method} ${path}`);
  return res.json();
}

/** A second member of the community, signed in on a page of its own. */
async function openFriend() {
  const res = await fetch(h.chat.origins.global + "/api/auth/register", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "friend@zanvo.test", username: "friend", display_name: "Друг", password: "long-enough" }),
  });
  const { access_token: token } = await res.json();
  await api("POST", "/api/spaces/join", { invite_code: "ZANVO-LAB" }, token);
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  return { ...(await h.open("index.html", { init, arg: token })), token };
}

async function openGeneral(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

const counts = (page, card) => page.$$eval(card + " .poll-count", (list) => list.map((c) => c.textContent));
async function waitForCounts(page, card, expected) {
  await page.waitForFunction(
    ([sel, want]) => JSON.stringify([...document.querySelectorAll(sel + " .poll-count")].map((c) => c.textContent)) === want,
    [card, JSON.stringify(expected)],
    { timeout: 10_000 },
  ).catch(async () => assert.deepEqual(await counts(page, card), expected));
}

async function shoot(page, selector, name) {
  const png = await page.locator(selector).screenshot();
  for (const dir of [shots, SHOTS_OUT]) {
    try {
      writeFileSync(dir + name, png);
    } catch {
      // A folder that cannot be written is skipped.
    }
  }
}

it("votes in a poll from two accounts and both see the shares", async () => {
  const a = await h.openSignedIn();
  const b = await openFriend();
  try {
    await openGeneral(a.page);
    await a.page.click('button[aria-label="Создать опрос"]');
    const panel = a.page.locator(POLL_PANEL);
    await panel.getByLabel("Вопрос").fill("Во что играем вечером?");
    await panel.getByLabel("Вариант 1", { exact: true }).fill("Рейд");
    await panel.getByLabel("Вариант 2", { exact: true }).fill("Арена");
    await panel.getByRole("button", { name: "Добавить вариант" }).click();
    await panel.getByLabel("Вариант 3", { exact: true }).fill("Шахматы");
    await a.page.click(SEND);
    const card = '[aria-label="Опрос: Во что играем вечером?"]';
    await a.page.waitForSelector(card);
    assert.equal(await a.page.locator(POLL_PANEL).count(), 0, "the panel closes after sending");

    await openGeneral(b.page);
    await b.page.waitForSelector(card);
    const option = (page, label) => page.locator(card + " .poll-option", { hasText: label });
    await option(a.page, "Рейд").click();
    await waitForCounts(b.page, card, ["1 · 100%", "0 · 0%", "0 · 0%"]);
    await option(b.page, "Арена").click();
    await waitForCounts(a.page, card, ["1 · 50%", "1 · 50%", "0 · 0%"]);
    await waitForCounts(b.page, card, ["1 · 50%", "1 · 50%", "0 · 0%"]);
    await shoot(a.page, card, "poll.png");
    // Moving the vote, then pressing the own choice again to withdraw it.
    await option(b.page, "Рейд").click();
    await waitForCounts(a.page, card, ["2 · 100%", "0 · 0%", "0 · 0%"]);
    assert.equal(await option(b.page, "Рейд").getAttribute("aria-pressed"), "true");
    await option(b.page, "Арена").click();
    await option(a.page, "Шахматы").click();
    await waitForCounts(b.page, card, ["0 · 0%", "1 · 50%", "1 · 50%"]);
    await option(b.page, "Арена").click();
    await waitForCounts(a.page, card, ["0 · 0%", "0 · 0%", "1 · 100%"]);
    assert.match(await a.page.locator(card + " .extras-footer").textContent(), /^1 голосов · один вариантГолоса видны участникам · до .+Завершить$/);

    // The author closes it; the other page shows it finished and takes no more votes.
    await a.page.locator(card).getByRole("button", { name: "Завершить" }).click();
    await b.page.waitForSelector(card + ".finished");
    assert.equal(await option(b.page, "Рейд").isDisabled(), true);
    assert.deepEqual(unexpected(a.watch.problems), []);
    assert.deepEqual(unexpected(b.watch.problems), []);
  } finally {
    await a.close();
    await b.close();
  }
});

it("attends a meet-up from a second account and its calendar file reads back with the card's fields", async () => {
  const a = await h.openSignedIn();
  const b = await openFriend();
  try {
    await openGeneral(a.page);
    await a.page.click('button[aria-label="Создать игровую встречу"]');
    const panel = a.page.locator(MEETUP_PANEL);
    const start = new Date(Date.now() + 2 * 86_400_000);
    start.setSeconds(0, 0);
    const pad = (n) => String(n).padStart(2, "0");
    const local = `${start.getFullYear()}-${pad(start.getMonth() + 1)}-${pad(start.getDate())}T${pad(start.getHours())}:${pad(start.getMinutes())}`;
    await panel.getByLabel("Название").fill("Рейд, вечер; сбор");
    await panel.getByLabel("Игра").fill("Хроники Зенита");
    await panel.getByLabel("Описание").fill("Сбор в голосовом\nВзять зелья");
    await panel.getByLabel("Начало · ваше местное время").fill(local);
    await panel.getByLabel("Длительность, мин").fill("90");
    await panel.getByLabel("Мест · 0 без лимита").fill("5");
    await a.page.click(SEND);
    const card = '[aria-label="Встреча: Рейд, вечер; сбор"]';
    await a.page.waitForSelector(card);
    assert.equal(await a.page.locator(card + " .meetup-counts").textContent(), "1 / 5 идут · 0 интересуются");

    await openGeneral(b.page);
    await b.page.locator(card).getByRole("button", { name: "Интересно" }).click();
    await b.page.waitForFunction((sel) => document.querySelector(sel + " .meetup-counts")?.textContent === "1 / 5 идут · 1 интересуются", card);
    await b.page.locator(card).getByRole("button", { name: "Участвовать" }).click();
    await a.page.waitForFunction((sel) => document.querySelector(sel + " .meetup-counts")?.textContent === "2 / 5 идут · 0 интересуются", card);
    assert.equal(await b.page.locator(card).getByRole("button", { name: "Участвовать" }).getAttribute("aria-pressed"), "true");
    await shoot(a.page, card, "meetup.png");

    const [download] = await Promise.all([a.page.waitForEvent("download"), a.page.locator(card).getByRole("button", { name: "В календарь" }).click()]);
    assert.equal(download.suggestedFilename(), "zanvo-event.ics");
    const text = readFileSync(await download.path(), "utf8");
    assert.match(text, /\r\n$/);
    assert.ok(text.includes("SUMMARY:Рейд\\, вечер\\; сбор\r\n"));

    const [row] = (await api("GET", `/api/channels/${SEED.channels.general}/messages`, undefined, a.token)).slice(-1);
    const event = new ICAL.Event(new ICAL.Component(ICAL.parse(text)).getFirstSubcomponent("vevent"));
    assert.equal(event.summary, "Рейд, вечер; сбор");
    assert.equal(event.description, "Хроники Зенита\nСбор в голосовом\nВзять зелья");
    assert.equal(event.startDate.toJSDate().getTime(), start.getTime());
    assert.equal(event.endDate.toJSDate().getTime() - start.getTime(), 90 * 60_000);
    assert.equal(event.uid, `${row.event.id}@events.zanvo.example`);
    assert.deepEqual(unexpected(a.watch.problems), []);
    assert.deepEqual(unexpected(b.watch.problems), []);
  } finally {
    await a.close();
    await b.close();
  }
});
