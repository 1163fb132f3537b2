// Sticker packs in chromium against the fake server with two accounts: the
// tester makes a pack from "Мои" and offers it to Мира, who previews the
// offer and installs her own copy (the chosen order kept); an install whose answer is lost is only
// ever checked, never sent again, even once the offer was withdrawn. Screenshot: /work/shots/packs/offer.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { bundlePage, testDeployment } from "../support/page-bundle.mjs";

const shots = process.env.ZANVO_SHOTS ?? "/work/shots/packs/";
const PAGE = fileURLToPath(new URL("./page/packs-page.tsx", import.meta.url));
const MIRA = SEED.users.mira;
const OFFER = '[data-attachment-modal][aria-label="Предложение набора"]';

let h;

async function buildPage(dir, origins) {
  const page = await bundlePage(PAGE, "zvPacksPage", { __ZANVO_DEPLOY__: JSON.stringify(testDeployment("browser-packs", origins)) });
  const csp = `default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src ${origins.global} ${origins.ru}`;
  await writeFile(join(dir, "packs-page.js"), page.js);
  await writeFile(join(dir, "packs-page.css"), page.css + "\nbody { background: #141a2b; color: #eef1ff; font-family: sans-serif; padding: 16px; }\n");
  await writeFile(
    join(dir, "index.html"),
    `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="icon" href="data:,">` +
      `<meta http-equiv="Content-Security-Policy" content="${csp}"><link rel="stylesheet" href="./packs-page.css">` +
      `</head><body><script src="./packs-page.js"></script></body></html>`,
  );
}

/** A page signed in as `who` ("tester" or "mira"). */
async function openAs(who) {
  const token =
    who === "tester" ? await h.signIn() : (await h.control("/__fake/people/session", { user_id: MIRA.id })).access_token;
  const context = await h.browser.newContext({ viewport: { width: 760, height: 720 }, locale: "ru-RU" });
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.addInitScript((t) => localStorage.setItem("zanvo_chat_token", t), token);
  await page.goto(h.site.base + "index.html");
  await page.waitForSelector("section.sticker-packs");
  await page.waitForSelector("text=Загрузка наборов…", { state: "detached" });
  return { page, watch, close: () => context.close() };
}

const button = (text) => `button:text-is("${text}")`;

/** The tester's pack "Коты" of two stickers, offered to Мира through the views. */
async function makeAndOffer() {
  await h.control("/__fake/packs/sticker", { name: "Рыжий", color: "#ff8a1f" });
  await h.control("/__fake/packs/sticker", { name: "Серый", color: "#5a8dee" });
  const tester = await openAs("tester");
  const { page } = tester;
  await page.waitForSelector("text=Пока нет наборов. Можно создать пустой и добавить стикеры позже.");
  await page.click(button("Создать набор"));
  await page.fill(".pack-editor__title input", "Коты");
  const boxes = page.locator('.pack-editor__mine input[type="checkbox"]');
  await boxes.nth(1).check();
  await boxes.nth(0).check();
  await page.waitForSelector("text=Выбрать из Моих · 2/50");
  await page.click(button("Сохранить набор"));
  await page.waitForSelector("text=Набор сохранён. Отправка стикера — отдельное действие.");
  assert.equal(await page.textContent(".sticker-packs__pack"), "Коты · 2");

  // The open pack sends a chosen sticker, and nothing else did.
  await page.click('button[aria-label="Стикер Рыжий"]');
  await page.click(button("Отправить стикер"));
  assert.equal((await page.evaluate(() => window.zvPacksTest.sent)).length, 1);

  await page.click(button("Предложить другу"));
  await page.selectOption(".pack-offer select", { label: MIRA.display_name });
  await page.click(button("Проверить получателя"));
  await page.waitForSelector(`text=Предложить личную копию набора «Коты» другу ${MIRA.display_name}?`);
  await page.click(button(`Предложить ${MIRA.display_name}`));
  await page.waitForSelector(`text=Набор предложен: ${MIRA.display_name}. Получатель сам решает, устанавливать ли копию. Сообщение не отправлено.`);
  await page.waitForSelector(`.pack-offer__outgoing >> text=${MIRA.display_name} · до`);
  return tester;
}

before(async () => {
  const dir = await mkdtemp(join(tmpdir(), "zanvo-packs-page-"));
  h = await startFakeSite(dir, (origins) => buildPage(dir, origins));
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

describe("sticker packs with two accounts", () => {
  it("creates a pack, offers it to a friend, and the friend installs an independent copy", async () => {
    const tester = await makeAndOffer();
    const mira = await openAs("mira");
    try {
      const { page } = mira;
      await page.waitForSelector(`.sticker-packs__offers >> text=${TEST_ACCOUNT.user.display_name}: Коты · 2`);
      await page.click(button("Предпросмотр"));
      await page.waitForSelector(`${OFFER} >> text=От ${TEST_ACCOUNT.user.display_name} · 2 стикеров · до`);
      await page.waitForFunction((sel) => [...document.querySelectorAll(sel + " .pack-offer__stickers img")].filter((i) => i.complete && i.naturalWidth > 0).length === 2, OFFER);
      assert.deepEqual(await page.$$eval(`${OFFER} .pack-offer__stickers img`, (imgs) => imgs.map((i) => i.alt)), ["Стикер: Рыжий", "Стикер: Серый"]);
      await page.locator(OFFER).screenshot({ path: shots + "offer.png" });

      await page.click(button("Установить личную копию"));
      await page.waitForSelector("text=Личная независимая копия установлена. Для отправки выберите стикер и отдельно нажмите «Отправить».");
      await page.click(`${OFFER} ${button("Закрыть")}`);
      await page.waitForSelector(".sticker-packs__pack:text-is('Коты · 2')");
      await page.waitForSelector(".sticker-packs__offers >> text=· установлен");

      const log = await h.control("/__fake/packs");
      assert.deepEqual(log.writes.map((w) => [w.kind, w.user]), [["create", TEST_ACCOUNT.user.id], ["install", MIRA.id]]);
      const copy = log.packs.find((p) => p.owner === MIRA.id);
      const original = log.packs.find((p) => p.owner === TEST_ACCOUNT.user.id);
      assert.equal(copy.sticker_ids.length, 2);
      assert.ok(copy.sticker_ids.every((id) => !original.sticker_ids.includes(id)));
      for (const { watch } of [tester, mira]) {
        assert.deepEqual(watch.problems, []);
        assert.deepEqual(await watch.violations(), []);
      }
    } finally {
      await tester.close();
      await mira.close();
    }
  });

  it("settles an install whose answer was lost by a check of the same operation", async () => {
    const tester = await makeAndOffer();
    await tester.close();
    const mira = await openAs("mira");
    try {
      const { page } = mira;
      await page.click(button("Предпросмотр"));
      await page.waitForSelector(button("Установить личную копию"));
      await h.control("/__fake/packs/fault", { mode: "drop" });
      await page.click(button("Установить личную копию"));
      await page.waitForSelector("text=Проверяем результат установки. Ключ сохранён. Новый ключ не создаётся.");
      await page.click(`${OFFER} ${button("Закрыть")}`);

      // The sender withdraws the offer meanwhile: the check still settles by the operation.
      const [share] = (await h.control("/__fake/packs")).shares;
      const token = await h.signIn();
      const withdrawn = await fetch(`${h.chat.origins.global}/api/sticker-pack-shares/${share.id}`, { method: "DELETE", headers: { Authorization: `Bearer ${token}` } });
      assert.equal(withdrawn.status, 204);

      // Reopened from the pending installs: the offer is not loaded again, only checked.
      await page.click(button("Проверить свои установки"));
      await page.click(button("Продолжить проверку установки"));
      await page.waitForSelector("text=Результат вашей установки можно проверить, даже если предложение больше недоступно. Новая установка автоматически не запускается.");
      await page.click(button("Проверить результат установки"));
      await page.waitForSelector("text=Личная независимая копия установлена. Для отправки выберите стикер и отдельно нажмите «Отправить».");

      const log = await h.control("/__fake/packs");
      assert.deepEqual(log.writes.map((w) => w.kind), ["create", "install"]);
      const requests = (await h.control("/__fake/log")).filter((e) => /\/install$/.test(e.path) && e.method === "POST");
      assert.equal(requests.length, 1);
    } finally {
      await mira.close();
    }
  });

  it("refuses a pack list with one malformed record whole, and loads again after a refresh", async () => {
    const good = { id: "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", title: "Коты", revision: 1, count: 0, total_bytes: 0, created_at: "", updated_at: "" };
    await h.control("/__fake/packs/raw", { path: "/api/sticker-packs", value: [good, { ...good, revision: 0 }] });
    const tester = await openAs("tester");
    try {
      const { page } = tester;
      assert.equal(await page.textContent(".sticker-packs [role=alert]"), "Некорректные данные набора");
      assert.equal(await page.locator(".sticker-packs__pack").count(), 0);
      await page.click(button("Обновить наборы"));
      await page.waitForSelector("text=Пока нет наборов. Можно создать пустой и добавить стикеры позже.");
    } finally {
      await tester.close();
    }
  });
});
