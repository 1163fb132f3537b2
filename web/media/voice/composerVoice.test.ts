import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, outcome, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { acceptsRecording, sendVoiceDraft, ThreadSendFailed, type PendingVoice } from "./composerVoice.tsx";
import { NOTE_ID, voiceNote } from "./testNotes.ts";

const CHAT = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const file = (size: number) => new File([new Uint8Array(size)], "voice.webm", { type: "audio/webm;codecs=opus" });
const message = (over: Record<string, unknown> = {}) => ({
  id: "44444444-4444-4444-8444-000000000001",
  conversation_id: CHAT,
  content: "[Голосовое сообщение]",
  created_at: "2026-12-19T10:00:00Z",
  author: { id: "22222222-2222-4222-8222-222222222222", username: "me", display_name: "Я", avatar_color: null },
  reactions: [],
  attachments: [{ id: NOTE_ID, filename: "voice.webm", size: 5, media_type: "audio/mp4" }],
  voice_note: voiceNote(),
  ...over,
});

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
});
afterEach(() => vi.unstubAllGlobals());

describe("the composer's voice draft", () => {
  it.each([
    [1, 1, true],
    [8_388_608, 300_000, true],
    [8_388_609, 1_000, false],
    [0, 1_000, false],
    [10, 0, false],
    [10, 300_001, false],
    [10, 1.5, false],
  ])("takes a recording of %s bytes and %s ms: %s", (size, durationMs, taken) => {
    expect(acceptsRecording({ file: file(size), durationMs })).toBe(taken);
  });

  it("uploads once, keeps the id for a retry and sends only the id", async () => {
    let sends = 0;
    const fake = installFetch((url) => {
      if (url.includes("/voice/upload")) return json(200, voiceNote());
      sends += 1;
      return sends === 1 ? json(500, { detail: "сбой" }) : json(200, message());
    });
    const draft: PendingVoice = { file: file(5), durationMs: 2_000, attachmentId: null };
    const uploaded = vi.fn((id: string) => (draft.attachmentId = id));
    const conversation = { conversationId: CHAT };
    expect(await outcome(sendVoiceDraft(conversation, draft, uploaded))).toMatchObject({ ok: false });
    expect(uploaded).toHaveBeenCalledWith(NOTE_ID);
    const sent = await sendVoiceDraft(conversation, draft, uploaded);
    expect(sent?.id).toBe(message().id);
    const urls = fake.calls.map((c) => c.url.replace(/^.*\/api/, ""));
    expect(urls).toEqual([`/voice/upload?conversation_id=${CHAT}`, `/social/conversations/${CHAT}/messages`, `/social/conversations/${CHAT}/messages`]);
    expect(JSON.parse(fake.calls[2].init.body as string)).toEqual({ voice_attachment_id: NOTE_ID });
  });

  it("in a thread, uploads to the channel and sends the note through the thread, never to the channel's messages", async () => {
    const fake = installFetch((url) => (url.includes("/voice/upload") ? json(200, voiceNote()) : json(500, {})));
    const channel = { channelId: CHAT };
    const draft: PendingVoice = { file: file(5), durationMs: 2_000, attachmentId: null };
    const through = vi.fn(async () => {});
    expect(await sendVoiceDraft(channel, draft, (id) => (draft.attachmentId = id), undefined, through)).toBeNull();
    expect(through).toHaveBeenCalledWith({ voice_attachment_id: NOTE_ID });
    expect(fake.calls.map((c) => c.url.replace(/^.*\/api/, ""))).toEqual([`/voice/upload?channel_id=${CHAT}`]);
    // A refusal of the thread is the panel's to show; the uploaded id stays for a retry.
    await expect(sendVoiceDraft(channel, draft, () => {}, undefined, () => Promise.reject(new Error("нет")))).rejects.toBeInstanceOf(ThreadSendFailed);
    expect(fake.calls).toHaveLength(1);
  });

  it.each([
    ["no voice note", { voice_note: null }],
    ["another note", { voice_note: voiceNote({ attachment_id: "0b8f6c2e-1d2a-4c3b-9e4f-000000000000" }) }],
    ["another chat", { conversation_id: "0b8f6c2e-1d2a-4c3b-9e4f-000000000000" }],
  ])("refuses an answer with %s", async (_name, over) => {
    installFetch(() => json(200, message(over)));
    const draft: PendingVoice = { file: file(5), durationMs: 2_000, attachmentId: NOTE_ID };
    expect(await outcome(sendVoiceDraft({ conversationId: CHAT }, draft, () => {}))).toMatchObject({ message: "Сервер не подтвердил голосовое сообщение" });
  });
});
