// Profile pictures in the signed-in client against the fake chat server: the
// member list, the message rows and the user panel share one profile read per
// user and one download per picture; a picture that fails its check keeps the
// initials. Screenshots go to test-results/chat/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const COLORS = ["#e8735a", "#3ecf8e", "#5aa9e6", "#f0b232", "#b07cff", "#ff74c8", "#4fd1c5"];

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function waitFor(check, what, timeout = 8_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("profile pictures", () => {
  it("twenty members' avatars cost one profile read per user and one download per picture", async () => {
    const { ids } = await h.control("/__fake/profiles/users", { count: 16 });
    const members = [TEST_ACCOUNT.user.id, SEED.users.mira.id, SEED.users.lev.id, SEED.users.nika.id, ...ids];
    // Nika's picture is an SVG: it must never be shown.
    const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>').toString("base64");
    const pictures = [];
    for (const [i, id] of members.entries()) {
      const picture = id === SEED.users.nika.id ? { user_id: id, base64: svg, type: "image/svg+xml" } : { user_id: id, color: COLORS[i % COLORS.length] };
      pictures.push((await h.control("/__fake/profiles/assets", picture)).id);
    }
    for (let i = 0; i < 3; i++) {
      await h.control("/__fake/community/messages", { channel_id: SEED.channels.general, author: "member" + (5 + i), content: `Привет от участника ${5 + i}` });
    }

    // Home shows nobody, so every picture is first shown by the community.
    await h.control("/__fake/social/clear", {});
    const { page, watch, close, token } = await h.openSignedIn({ viewport: { width: 1280, height: 860 } });
    try {
      const patched = await fetch(h.chat.origins.global + "/api/auth/me", {
        method: "PATCH",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
        body: JSON.stringify({ banner_color: "#116960" }),
      });
      assert.equal(patched.status, 200);
      await page.click('button[aria-label^="Zanvo Лаборатория"]');
      await page.waitForSelector(".channel-status--open");
      const memberPictures = () => page.$$eval(".zv-members .zv-avatar img", (els) => els.length);
      await waitFor(async () => (await memberPictures()) === 19, "19 member pictures");
      await waitFor(async () => (await page.$$(".channel-messages .message .zv-avatar img")).length >= 5, "pictures in the message rows");
      await page.waitForSelector(".zv-user-panel .zv-avatar[data-ring='jade'] img");

      const log = await h.control("/__fake/log");
      const reads = log.filter((e) => e.method === "GET" && /^\/api\/profiles\/[0-9a-f-]{36}$/.test(e.path));
      const perUser = new Map();
      for (const e of reads) perUser.set(e.path.slice(-36), (perUser.get(e.path.slice(-36)) ?? 0) + 1);
      assert.deepEqual([...perUser.keys()].sort(), [...members].sort());
      assert.deepEqual([...new Set(perUser.values())], [1]);
      const downloads = log.filter((e) => e.method === "GET" && e.path.startsWith("/api/profiles/assets/file/"));
      assert.deepEqual(downloads.map((e) => e.path.split("/").pop()).sort(), [...pictures].sort());

      // Every picture in the page is a decoded blob of the page's own; Nika keeps her initials.
      const shown = await page.$$eval(".zv-avatar img", (imgs) => imgs.map((img) => `${img.src.split(":")[0]} ${img.naturalWidth}`));
      assert.deepEqual([...new Set(shown)], ["blob 64"]);
      const nika = page.locator(".zv-member", { hasText: "Ника" });
      assert.equal(await nika.locator(".zv-avatar img").count(), 0);
      assert.equal(await nika.locator(".zv-avatar").innerText(), "НИ");
      await page.screenshot({ path: shots + "avatars.png" });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
