import { beforeEach, describe, expect, it } from "vitest";
import { bytes, installFetch, json, outcome, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { acceptsCircle, sendPendingCircle } from "./RecordTools.tsx";

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const ID = "0b8f6c2e-1d2a-4c3b-9e4f-00000000c1c1";
const circle = { attachment_id: ID, media_type: "video/mp4", size: 40, duration_ms: 2400, width: 512, height: 512, poster_size: 6, poster_media_type: "image/jpeg" };
const message = (extra = {}) => ({
  id: "0b8f6c2e-1d2a-4c3b-9e4f-000000000003",
  channel_id: CHANNEL,
  content: "",
  created_at: "2026-03-01T12:00:00Z",
  author: { id: "0b8f6c2e-1d2a-4c3b-9e4f-000000000002", username: "tester", display_name: "", avatar_color: null },
  video_circle: circle,
  ...extra,
});
const file = (n = 10) => new File([bytes(n)], "video-circle.webm", { type: "video/webm;codecs=vp8,opus" });

let fake: FakeFetch;
let answer: unknown;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  answer = message();
  fake = installFetch((url) => (url.includes("/video-circles/upload") ? json(200, circle) : json(200, answer)));
});

describe("the composer's circle", () => {
  it("takes recordings of 1 byte to 8 MiB and a whole 1 to 60,000 ms only", () => {
    expect(acceptsCircle({ file: file(), durationMs: 2400 })).toBe(true);
    for (const [n, ms] of [[0, 10], [8_388_609, 10], [10, 0], [10, 60_001], [10, 1.5]]) expect(acceptsCircle({ file: file(n), durationMs: ms }), `${n} ${ms}`).toBe(false);
  });

  it("uploads once, remembers the id for a repeat, and refuses an answer without the same circle", async () => {
    const ids: string[] = [];
    const sent = await sendPendingCircle({ channelId: CHANNEL }, { file: file(), durationMs: 2400, attachmentId: null }, (id) => ids.push(id));
    expect(sent?.video_circle).toEqual(circle);
    expect(ids).toEqual([ID]);
    expect(JSON.parse(fake.calls[1].init.body as string)).toEqual({ video_circle_attachment_id: ID });

    for (const bad of [message({ video_circle: null }), message({ video_circle: { ...circle, attachment_id: CHANNEL } })]) {
      answer = bad;
      const calls = fake.calls.length;
      expect(await outcome(sendPendingCircle({ channelId: CHANNEL }, { file: file(), durationMs: 2400, attachmentId: ID }, () => {}))).toMatchObject({
        message: "Сервер не подтвердил видеосообщение",
      });
      expect(fake.calls.length - calls).toBe(1);
    }
  });
});
