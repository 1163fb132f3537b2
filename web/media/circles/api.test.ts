import { beforeEach, describe, expect, it } from "vitest";
import { bytes, installFetch, json, outcome, resetAccount, streamed, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { fetchCircleMedia, uploadVideoCircle } from "./api.ts";

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const ID = "0b8f6c2e-1d2a-4c3b-9e4f-00000000000a";
const record = { attachment_id: ID, media_type: "video/mp4", size: 40, duration_ms: 2400, width: 512, height: 512, poster_size: 6, poster_media_type: "image/jpeg" };
const recording = (n = 10, type = "video/webm;codecs=vp8,opus") => new Blob([bytes(n)], { type });

let fake: FakeFetch;
let answer: () => Response | "hang";
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  answer = () => json(200, record);
  fake = installFetch(() => answer());
});

describe("uploadVideoCircle", () => {
  it("posts the recording with its type to the chat's upload and gives the checked circle", async () => {
    expect(await uploadVideoCircle(recording(), { channelId: CHANNEL })).toEqual(record);
    const [{ url, init }] = fake.calls;
    expect(url).toMatch(new RegExp(`/api/video-circles/upload\\?channel_id=${CHANNEL}$`));
    expect(new Headers(init.headers).get("Content-Type")).toBe("video/webm;codecs=vp8,opus");
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer tok");
    expect(init).toMatchObject({ method: "POST", credentials: "omit", cache: "no-store", redirect: "error" });
  });

  it("refuses a bad chat or recording before any request", async () => {
    const cases: [Blob, unknown, string][] = [
      [recording(), { channelId: "nope" }, "Неверный чат"],
      [recording(), { channelId: CHANNEL, conversationId: CHANNEL }, "Неверный чат"],
      [recording(0), { channelId: CHANNEL }, "Неверная запись"],
      [recording(8_388_609), { channelId: CHANNEL }, "Неверная запись"],
      [recording(10, "video/ogg"), { channelId: CHANNEL }, "Неверная запись"],
      [recording(10, "video/webm;codecs=<x>"), { channelId: CHANNEL }, "Неверная запись"],
    ];
    for (const [file, chat, text] of cases) expect(await outcome(uploadVideoCircle(file, chat as never))).toMatchObject({ ok: false, message: text });
    TokenStore.write(null);
    expect(await outcome(uploadVideoCircle(recording(), { channelId: CHANNEL }))).toMatchObject({ message: "Войдите в аккаунт" });
    expect(fake.calls).toHaveLength(0);
  });

  it("refuses an answer that is no valid circle or is over 16 KiB", async () => {
    for (const bad of [{ ...record, width: 640 }, { ...record, attachment_id: undefined }, { ...record, size: 8_388_609 }, { ...record, extra: 1 }]) {
      answer = () => json(200, bad);
      expect(await outcome(uploadVideoCircle(recording(), { channelId: CHANNEL }))).toMatchObject({ message: "Неверный ответ сервера" });
    }
    answer = () => json(200, { ...record, padding: "x".repeat(17_000) });
    expect(await outcome(uploadVideoCircle(recording(), { channelId: CHANNEL }))).toMatchObject({ message: "Неверный ответ сервера" });
    answer = () => json(413, { detail: "big" });
    expect(await outcome(uploadVideoCircle(recording(), { channelId: CHANNEL }))).toMatchObject({ name: "ApiError", status: 413 });
  });
});

describe("fetchCircleMedia", () => {
  const ref = { kind: "attachment", id: ID } as const;

  it("reads the video and the poster with their exact sizes from their paths", async () => {
    answer = () => new Response(bytes(40), { headers: { "content-length": "40", "content-type": "text/html" } });
    const video = await fetchCircleMedia(ref, record, "video");
    expect([video.size, video.type]).toEqual([40, "video/mp4"]);
    answer = () => new Response(bytes(6));
    expect((await fetchCircleMedia({ kind: "scheduled", scheduled_id: ID, binding_id: CHANNEL }, record, "poster")).type).toBe("image/jpeg");
    expect(fake.calls.map((c) => new URL(c.url).pathname)).toEqual([`/api/files/${ID}`, `/api/scheduled-messages/${ID}/media/${CHANNEL}/video-circle-poster`]);
  });

  it("fails on a refused status, a bad or large length, a long or split body, no body or a wrong size", async () => {
    const cases: [() => Response, string][] = [
      [() => new Response("no", { status: 404 }), "Видеосообщение недоступно"],
      [() => new Response(bytes(40), { headers: { "content-length": "4e1" } }), "Превышен лимит ответа"],
      [() => new Response(bytes(40), { headers: { "content-length": "41" } }), "Превышен лимит ответа"],
      [() => streamed([bytes(30), bytes(11)]).response, "Превышен лимит ответа"],
      [() => streamed(Array.from({ length: 8_192 }, () => bytes(0))).response, "Превышен лимит ответа"],
      [() => new Response(null), "Пустой ответ"],
      [() => new Response(bytes(39)), "Неверный размер"],
    ];
    for (const [make, text] of cases) {
      answer = make;
      expect(await outcome(fetchCircleMedia(ref, record, "video")), text).toMatchObject({ ok: false, message: text });
    }
  });

  it("is aborted by a token change", async () => {
    answer = () => "hang";
    const pending = outcome(fetchCircleMedia(ref, record, "video"));
    await Promise.resolve();
    TokenStore.write("other");
    expect(await pending).toMatchObject({ name: "AbortError" });
  });
});
