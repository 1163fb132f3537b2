// The call's settings and screens in the workspace, two pages in chromium with fake
// devices through the test build's fake conference: "Настройки аудио" changes what the
// other side hears, a push-to-talk key is set, a remote share is watched in the viewer
// at high quality and in full screen, and the fake server receives the diagnostics.
// Screenshots go to /work/shots/callset/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "../chat/harness.mjs";

const shots = "/work/shots/callset/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';
const LIVE = ".call-connection-text strong.live";
const VOICE = SEED.channels.voice;

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: [...FAKE_MEDIA_FLAGS, "--autoplay-policy=no-user-gesture-required"] });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openMira() {
  const { access_token: token } = await h.control("/__fake/people/session", { user_id: SEED.users.mira.id });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  return h.open("index.html", { init, arg: token });
}

async function joinVoiceChannel(page) {
  await page.click(SPACE);
  await page.locator(".zv-channel", { hasText: "Голосовая" }).click();
  await page.waitForSelector(LIVE, { timeout: 15_000 });
}

async function bothInCall() {
  const a = await h.openSignedIn();
  const b = await openMira();
  await joinVoiceChannel(a.page);
  await joinVoiceChannel(b.page);
  for (const { page } of [a, b]) {
    await page.waitForFunction(() => document.querySelectorAll(".voice-members .voice-member").length === 2, null, { timeout: 15_000 });
  }
  return { a, b };
}

/** The loudest level the page plays from the call over `ms`. */
const peakLevel = (page, ms = 2_000) =>
  page.evaluate(async (ms) => {
    const context = new AudioContext();
    const meters = [...document.querySelectorAll(".call-audio-root audio")]
      .filter((el) => el.srcObject instanceof MediaStream)
      .map((el) => {
        const analyser = context.createAnalyser();
        analyser.fftSize = 1024;
        context.createMediaStreamSource(el.srcObject).connect(analyser);
        return analyser;
      });
    const buffer = new Float32Array(1024);
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end) {
      for (const m of meters) {
        m.getFloatTimeDomainData(buffer);
        let sum = 0;
        for (const v of buffer) sum += v * v;
        peak = Math.max(peak, Math.sqrt(sum / buffer.length));
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    await context.close();
    return peak;
  }, ms);

const sent = (page) => page.evaluate(() => window.zvFakeConference.sent);
const qualities = (page) => page.evaluate(() => window.zvFakeConference.quality.map((q) => q.layer));

describe("call settings and screens", () => {
  it("audio settings: another input device and the microphone gain change what the other side hears; a push-to-talk key is set", async () => {
    const { a, b } = await bothInCall();
    try {
      await a.page.click('.call-dock button[aria-label="Настройки аудио"]');
      const dialog = a.page.locator(".as-dialog");
      await dialog.waitFor();
      // The live check moves with the fake microphone's beep.
      await a.page.waitForFunction(() => Number(document.querySelector('[aria-label="Уровень сигнала микрофона"]')?.getAttribute("aria-valuenow")) > 5, null, { timeout: 10_000 });
      await dialog.screenshot({ path: shots + "audio-settings-devices.png" });

      const inputs = await dialog.locator("select").first().locator("option").evaluateAll((o) => o.map((x) => [x.value, x.textContent]));
      assert.ok(inputs.length >= 2, `inputs: ${JSON.stringify(inputs)}`);
      const other = inputs.find(([id]) => id !== "default" && id !== "") ?? inputs[1];
      const before = (await sent(a.page)).length;
      await dialog.locator("select").first().selectOption(other[0]);
      await a.page.waitForFunction((n) => window.zvFakeConference.sent.length > n, before, { timeout: 10_000 });
      const switched = (await sent(a.page)).at(-1);
      assert.equal(switched.deviceId, other[0], JSON.stringify({ inputs, sent: await sent(a.page) }));
      assert.equal(await a.page.evaluate(() => localStorage.getItem("zanvo.audio.input")), other[0]);

      await b.page.waitForSelector('.voice-member:has-text("Тестер")');
      assert.ok((await peakLevel(b.page)) > 0.02, "the other side hears the new microphone");
      const gain = dialog.locator('input[aria-label="Усиление микрофона"]');
      await gain.fill("0");
      await a.page.waitForFunction(() => window.zvFakeConference.sent.at(-1)?.gained === true, null, { timeout: 10_000 });
      await b.page.waitForTimeout(500);
      const silent = await peakLevel(b.page);
      assert.ok(silent < 0.005, `level at 0 %: ${silent}`);
      assert.match(await dialog.textContent(), /0%/);
      await gain.fill("100");
      await a.page.waitForFunction(() => window.zvFakeConference.sent.at(-1)?.gained === false, null, { timeout: 10_000 });
      await b.page.waitForTimeout(500);
      const back = await peakLevel(b.page);
      assert.ok(back > 0.02, `level at 100 %: ${back}`);

      await dialog.getByRole("tab", { name: "Микрофон" }).click();
      await dialog.getByRole("button", { name: "Рация" }).click();
      await dialog.locator(".as-capture").waitFor();
      await dialog.locator(".as-capture").click();
      await dialog.getByText("Нажмите кнопку…").waitFor();
      await a.page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true, "Escape while capturing keeps the dialog");
      await dialog.getByText("Удерживайте «Пробел», чтобы говорить").waitFor();
      await dialog.locator(".as-capture").click();
      await a.page.keyboard.press("KeyB");
      await dialog.getByText("Удерживайте «B», чтобы говорить").waitFor();
      assert.equal(await a.page.evaluate(() => localStorage.getItem("zanvo.audio.push-to-talk-key")), "KeyB");
      await dialog.screenshot({ path: shots + "audio-settings-push-to-talk.png" });
      await dialog.getByRole("tab", { name: "Обработка" }).click();
      await dialog.getByRole("button", { name: "Гарнитура" }).click();
      await dialog.getByText("Без подавления эха лучше использовать наушники.").waitFor();
      await dialog.screenshot({ path: shots + "audio-settings-processing.png" });
      await dialog.getByRole("button", { name: "Готово" }).click();
      await dialog.waitFor({ state: "detached" });
      // The mode is push-to-talk now: the dock says which key talks.
      await a.page.waitForSelector('.call-mic[aria-label="Рация: удерживайте B"]');
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("a remote share in the viewer: high quality while shown, full screen in and out, preview again when hidden", async () => {
    const { a, b } = await bothInCall();
    try {
      await b.page.click(".call-dock .call-share");
      const viewer = a.page.locator(".sv-viewer");
      await viewer.waitFor({ timeout: 15_000 });
      assert.equal(await viewer.locator(".sv-name").textContent(), "Мира Соколова показывает экран");
      await viewer.locator(".sv-size").waitFor({ timeout: 15_000 });
      assert.match(await viewer.locator(".sv-size").textContent(), /^\d+×\d+$/);
      await a.page.waitForFunction(() => window.zvFakeConference.quality.at(-1)?.layer === "high");
      assert.deepEqual((await a.page.evaluate(() => window.zvFakeConference.quality.at(-1))).width, 3840);
      await a.page.waitForFunction(() => document.querySelector(".sv-video")?.videoWidth > 0, null, { timeout: 15_000 });
      await a.page.screenshot({ path: shots + "viewer.png" });

      await viewer.locator('button[aria-label="На весь экран"]').click();
      await a.page.waitForFunction(() => document.fullscreenElement?.classList.contains("sv-tile"));
      await viewer.locator('button[aria-label="Выйти из полноэкранного режима"]').waitFor();
      await a.page.screenshot({ path: shots + "viewer-full-screen.png" });
      await viewer.locator('button[aria-label="Выйти из полноэкранного режима"]').click();
      await a.page.waitForFunction(() => document.fullscreenElement === null);
      await viewer.locator('button[aria-label="На весь экран"]').waitFor();

      await viewer.locator('button[aria-label="Сфокусироваться на трансляции"]').click();
      await a.page.waitForSelector(".sv-stage.focused");
      await viewer.locator('button[aria-label="Вернуть панели"]').click();
      await viewer.locator('button[aria-label="Скрыть трансляцию"]').click();
      await viewer.waitFor({ state: "detached" });
      assert.equal((await qualities(a.page)).at(-1), "medium");
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("the fake server receives diagnostics at join, after 12 s and a final report at hang-up", async () => {
    const a = await h.openSignedIn();
    try {
      await joinVoiceChannel(a.page);
      const reports = async () => (await h.control("/__fake/diagnostics")).reports.map((r) => r.body);
      await a.page.waitForFunction(() => true);
      let got = [];
      const deadline = Date.now() + 5_000;
      while (got.length === 0 && Date.now() < deadline) {
        got = await reports();
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(got.length, 1, JSON.stringify(got));
      assert.equal(got[0].channel_id, VOICE);
      assert.ok("ping_ms" in got[0] && "error" in got[0]);
      const start = Date.now();
      while ((await reports()).length < 2 && Date.now() - start < 16_000) await new Promise((r) => setTimeout(r, 250));
      const second = (await reports())[1];
      assert.ok(second, "a report 12 s after the first");
      assert.equal(second.connected, true);
      assert.equal(second.session_id, got[0].session_id);
      assert.ok(Date.now() - start > 9_000, "not before the interval");
      await a.page.click('button[aria-label="Завершить голосовое соединение"]');
      await a.page.waitForSelector(".call-dock", { state: "detached" });
      let last;
      const end = Date.now() + 5_000;
      while (Date.now() < end) {
        last = (await reports()).at(-1);
        if (!("error" in last)) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(last, { session_id: got[0].session_id, channel_id: VOICE, connected: false, quality: "unknown" });
      assert.deepEqual(unexpected(a.watch.problems), []);
    } finally {
      await a.close();
    }
  });
});
