// The notification settings in the built client against the fake chat server:
// a community's and a channel's level survive a reload, and the reminders are
// read with the account's token. Screenshots go to test-results/notifications/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { repo, startHarness } from "../chat/harness.mjs";
import { unexpected } from "../support/chromium.mjs";

const shots = repo + "test-results/notifications/";
const COMMUNITY = 'select[aria-label="Уведомления Zanvo Лаборатория"]';
const GENERAL = 'select[aria-label="Уведомления канала общий"]';

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openServersTab(page) {
  await page.click('button[aria-label="Уведомления и звуки"]');
  await page.waitForSelector('[role="dialog"][aria-modal="true"]');
  await page.click('[role="tab"]:text-is("Серверы")');
  await page.waitForSelector(GENERAL);
}

describe("notification settings", () => {
  it("keeps «Тишина» for a community and a channel's own level across a reload", async () => {
    const { page, watch, token, close } = await h.openSignedIn();
    try {
      await openServersTab(page);
      assert.equal(await page.inputValue(COMMUNITY), "all");
      assert.equal(await page.inputValue(GENERAL), "");
      await page.selectOption(COMMUNITY, { label: "Тишина" });
      await page.selectOption(GENERAL, { label: "Только упоминания" });
      await page.screenshot({ path: shots + "servers.png" });

      await page.reload();
      await openServersTab(page);
      assert.equal(await page.inputValue(COMMUNITY), "muted");
      assert.equal(await page.inputValue(GENERAL), "mentions");
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), "zanvo.notifications." + TEST_ACCOUNT.user.id);
      assert.deepEqual(stored.scopes, { ["space:" + SEED.space]: "muted", ["channel:" + SEED.channels.general]: "mentions" });

      await page.keyboard.press("Escape");
      await page.waitForSelector('[role="dialog"]', { state: "detached" });
      const log = await h.control("/__fake/log?path=" + encodeURIComponent("/api/events/upcoming"));
      const reads = log.filter((r) => r.method === "GET");
      assert.ok(reads.length >= 2, "the meet-ups are read at every start");
      assert.deepEqual(new Set(reads.map((r) => r.headers.authorization)), new Set(["Bearer " + token]));
      assert.deepEqual(unexpected(watch.problems), []);
      assert.deepEqual(await watch.violations(), []);
    } finally {
      await close();
    }
  });
});
