import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatOrigin } from "../../net/origin.ts";
import { bytes, installFetch, json, outcome, resetAccount, streamed } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { readVoiceNote } from "./record.ts";
import { NOTE_ID, voiceNote } from "./testNotes.ts";
import { fetchVoiceAudio, uploadVoiceNote } from "./transfer.ts";

const CHANNEL = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const audio = (size = 10, type = "audio/webm;codecs=opus") => new Blob([new Uint8Array(size)], { type });

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("readVoiceNote", () => {
  it.each([
    ["63 waveform values", { waveform: new Array(63).fill(1) }],
    ["a waveform value of 256", { waveform: [...new Array(63).fill(1), 256] }],
    ["another media type", { media_type: "audio/webm" }],
    ["size 0", { size: 0 }],
    ["size over 8 MiB", { size: 8_388_609 }],
    ["a duration over 300 s", { duration_ms: 300_001 }],
    ["a fractional duration", { duration_ms: 1.5 }],
    ["an id that is no UUID", { attachment_id: "../x" }],
    ["an extra key", { url: "https://elsewhere" }],
  ])("refuses a record with %s", (_name, change) => {
    expect(readVoiceNote(voiceNote(change))).toBeNull();
  });

  it("accepts an upper-case id and the limits themselves", () => {
    const note = voiceNote({ attachment_id: NOTE_ID.toUpperCase(), size: 8_388_608, duration_ms: 300_000 });
    expect(readVoiceNote(note)).toEqual(note);
  });
});

describe("uploadVoiceNote", () => {
  it("posts the blob with its type to the chat and gives the checked note", async () => {
    const fake = installFetch(() => json(200, voiceNote()));
    const note = await uploadVoiceNote(audio(), { channel_id: CHANNEL });
    expect(note).toEqual(voiceNote());
    const { url, init } = fake.calls[0];
    expect(url).toBe(`${chatOrigin}/api/voice/upload?channel_id=${CHANNEL}`);
    expect(init).toMatchObject({ method: "POST", cache: "no-store", credentials: "omit", redirect: "error" });
    const headers = new Headers(init.headers);
    expect([headers.get("Authorization"), headers.get("Content-Type")]).toEqual(["Bearer tok", "audio/webm;codecs=opus"]);
    expect((init.body as Blob).size).toBe(10);
  });

  it.each([
    ["an ogg recording", audio(10, "audio/ogg"), { channel_id: CHANNEL }, "Неверный аудиофайл"],
    ["an empty recording", audio(0), { channel_id: CHANNEL }, "Неверный аудиофайл"],
    ["a recording over 8 MiB", audio(8_388_609), { channel_id: CHANNEL }, "Неверный аудиофайл"],
    ["both chats", audio(), { channel_id: CHANNEL, conversation_id: CHANNEL }, "Неверный чат"],
    ["no chat", audio(), {}, "Неверный чат"],
    ["a chat id that is no UUID", audio(), { conversation_id: "x" }, "Неверный чат"],
  ])("refuses %s before any request", async (_name, blob, chat, message) => {
    const fake = installFetch(() => json(200, voiceNote()));
    expect(await outcome(uploadVoiceNote(blob, chat as never))).toMatchObject({ ok: false, message });
    expect(fake.calls).toHaveLength(0);
  });

  it("needs a signed-in account", async () => {
    TokenStore.write(null);
    expect(await outcome(uploadVoiceNote(audio(), { channel_id: CHANNEL }))).toMatchObject({ message: "Войдите в аккаунт" });
  });

  it.each([
    ["a refusal", () => json(500, { detail: "x" }), "Не удалось загрузить голосовое сообщение"],
    ["63 waveform values", () => json(200, voiceNote({ waveform: new Array(63).fill(0) })), "Неверный ответ голосового сервера"],
    ["no JSON", () => new Response("<html>"), "Неверный ответ голосового сервера"],
    ["an answer over 16 KiB", () => streamed([bytes(16_385)]).response, "Неверный ответ голосового сервера"],
    ["a declared length over 16 KiB", () => new Response("{}", { headers: { "Content-Length": "16385" } }), "Неверный ответ голосового сервера"],
  ])("refuses %s", async (_name, answer, message) => {
    installFetch(answer);
    expect(await outcome(uploadVoiceNote(audio(), { conversation_id: CHANNEL }))).toMatchObject({ ok: false, message });
  });

  it.each([
    ["the caller aborts", (controller: AbortController) => controller.abort()],
    ["the token changes", () => TokenStore.write("other")],
  ])("is cancelled with «Отменено» when %s", async (_name, act) => {
    installFetch(() => "hang");
    const controller = new AbortController();
    const pending = outcome(uploadVoiceNote(audio(), { channel_id: CHANNEL }, controller.signal));
    await Promise.resolve();
    act(controller);
    expect(await pending).toEqual({ ok: false, name: "AbortError", message: "Отменено" });
  });

  it("gives up after 60 s", async () => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const pending = outcome(uploadVoiceNote(audio(), { channel_id: CHANNEL }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await pending).toMatchObject({ ok: false, name: "NetworkError" });
  });
});

describe("fetchVoiceAudio", () => {
  it("fetches exactly the note's size as audio/mp4", async () => {
    const fake = installFetch(() => streamed([bytes(3), bytes(2)], { headers: { "Content-Type": "text/html" } }).response);
    const blob = await fetchVoiceAudio(voiceNote());
    expect([blob.size, blob.type]).toEqual([5, "audio/mp4"]);
    expect(fake.calls[0].url).toBe(`${chatOrigin}/api/files/${NOTE_ID}`);
    expect(new Headers(fake.calls[0].init.headers).get("Authorization")).toBe("Bearer tok");
    expect(fake.calls[0].init).toMatchObject({ cache: "no-store", credentials: "omit", redirect: "error" });
  });

  const big = voiceNote({ size: 8_388_608 });
  it.each([
    ["a refusal", voiceNote(), () => new Response("", { status: 404 }), "Не удалось получить аудио"],
    ["a shorter body", voiceNote(), () => new Response(bytes(4)), "Неверный размер аудио"],
    ["a longer body", voiceNote(), () => new Response(bytes(6)), "Неверный размер аудио"],
    ["no body", voiceNote(), () => new Response(null), "Пустой аудиофайл"],
    ["a declared length over the cap", big, () => new Response(bytes(1), { headers: { "Content-Length": "8388609" } }), "Слишком большой аудиофайл"],
    ["a length that is no number", big, () => new Response(bytes(1), { headers: { "Content-Length": "1e3" } }), "Слишком большой аудиофайл"],
    ["a body over the cap", big, () => streamed([bytes(8_388_608), bytes(1)]).response, "Слишком большой аудиофайл"],
    ["a body in 8,192 pieces", voiceNote({ size: 8_192 }), () => streamed(Array.from({ length: 8_192 }, () => bytes(1))).response, "Слишком большой аудиофайл"],
  ])("refuses %s", async (_name, note, answer, message) => {
    installFetch(answer);
    expect(await outcome(fetchVoiceAudio(note))).toMatchObject({ ok: false, message });
  });

  it("takes a body in 8,191 pieces", async () => {
    installFetch(() => streamed(Array.from({ length: 8_191 }, () => bytes(1))).response);
    expect((await fetchVoiceAudio(voiceNote({ size: 8_191 }))).size).toBe(8_191);
  });

  it("refuses an invalid note before any request", async () => {
    const fake = installFetch(() => new Response(bytes(5)));
    expect(await outcome(fetchVoiceAudio(voiceNote({ waveform: [1] })))).toMatchObject({ message: "Неверное голосовое сообщение" });
    expect(fake.calls).toHaveLength(0);
  });

  it("is cancelled with «Отменено» when the token changes while the body streams", async () => {
    const body = streamed([bytes(1)], { stall: true });
    installFetch(() => body.response);
    const pending = outcome(fetchVoiceAudio(voiceNote()));
    await vi.waitFor(() => expect(body.pulled).toBe(1));
    TokenStore.write("other");
    expect(await pending).toEqual({ ok: false, name: "AbortError", message: "Отменено" });
  });
});
