import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, outcome, resetAccount } from "../net/testKit.ts";
import { TokenStore } from "../net/tokens.ts";
import { buildMessageOperation, buildSendOperation, executeThreadOperation } from "./operations.ts";
import { CHANNEL, REPLY, ROOT, THREAD } from "./testRecords.ts";

const root = { kind: "channel", channel_id: CHANNEL, root_message_id: ROOT };
const FILE = "5a01df07-8edb-4c7f-8b60-cdbeaf9c8b70";
const INVALID = "Некорректные данные обсуждения";

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("thread operation builders", () => {
  it("accept and refuse bodies by their rules", () => {
    const poll = (options: string[]) => ({ poll: { question: "Когда?", options } });
    const cases: [string, unknown, unknown, boolean][] = [
      ["text", { content: "Привет" }, null, true],
      ["sticker with text", { content: "смотри", sticker_id: "openmoji-1f436" }, undefined, true],
      ["sticker with a file", { sticker_id: "openmoji-1f436", attachment_ids: [FILE] }, undefined, false],
      ["unknown sticker", { sticker_id: "nope" }, undefined, false],
      ["blank text only", { content: "   " }, undefined, false],
      ["poll of 11", poll(Array.from({ length: 11 }, (_, i) => `v${i}`)), undefined, false],
      ["options equal in case", poll(["Да", " да"]), undefined, false],
      ["poll and event", { ...poll(["a", "b"]), event: { title: "Рейд" } }, undefined, false],
      ["voice with text", { voice_attachment_id: FILE, content: "x" }, undefined, false],
      ["voice alone", { voice_attachment_id: FILE }, undefined, true],
      ["a quote on a voice note", { voice_attachment_id: FILE }, REPLY, false],
      ["twice the same file", { attachment_ids: [FILE, FILE] }, undefined, false],
      ["unknown key", { content: "a", extra: 1 }, undefined, false],
      ["largest text and poll", { content: "😀".repeat(4000), poll: { question: "щ".repeat(200), options: Array.from({ length: 10 }, (_, i) => "😀".repeat(99) + i) } }, undefined, true],
    ];
    for (const [name, body, replyTo, ok] of cases) {
      const run = () => buildSendOperation(root, body, replyTo as string | null | undefined);
      if (ok) expect(run, name).not.toThrow();
      else expect(run, name).toThrow(INVALID);
    }
  });

  it("lay out paths and payloads with the operation id first", () => {
    const send = buildSendOperation(root, { content: "Привет" }, null);
    expect(Object.keys(send.payload)).toEqual(["operation_id", "root", "message", "reply_to_message_id"]);
    expect(send).toMatchObject({ kind: "send", path: "/threads/replies", method: "POST" });
    expect(Object.isFrozen(send.payload)).toBe(true);
    expect("reply_to_message_id" in buildSendOperation(root, { content: "a" }).payload).toBe(false);
    const cases: [unknown, string, string, unknown][] = [
      [{ kind: "edit", revision: 2, content: "новое" }, "PATCH", "", { revision: 2, content: "новое" }],
      [{ kind: "delete", revision: 3 }, "POST", "/delete", { revision: 3 }],
      [{ kind: "reaction", emoji: "🔥" }, "POST", "/reaction", { emoji: "🔥" }],
    ];
    for (const [change, method, suffix, rest] of cases) {
      const op = buildMessageOperation(THREAD, REPLY, change);
      expect(op.method).toBe(method);
      expect(op.path).toBe(`/threads/${THREAD}/messages/${REPLY}${suffix}`);
      expect(op.payload).toEqual({ operation_id: op.operation_id, ...(rest as object) });
    }
    for (const bad of [{ kind: "edit", revision: 0, content: "a" }, { kind: "delete", revision: 1, extra: 1 }, { kind: "reaction", emoji: "💩" }, { kind: "pin" }]) {
      expect(() => buildMessageOperation(THREAD, REPLY, bad)).toThrow(INVALID);
    }
    expect(() => buildMessageOperation(THREAD.toUpperCase(), REPLY, { kind: "delete", revision: 1 })).toThrow(INVALID);
  });
});

describe("executeThreadOperation", () => {
  const receiptOf = (op: { operation_id: string }) => ({
    operation_id: op.operation_id,
    kind: "send",
    status: "committed",
    thread_id: THREAD,
    message_id: REPLY,
    revision: 1,
    effect: "sent",
  });

  it("sends once when run twice at the same time, and afterwards only looks it up", async () => {
    const op = buildSendOperation(root, { content: "Привет" }, null);
    const fake = installFetch(() => json(201, receiptOf(op)));
    const [a, b] = await Promise.all([executeThreadOperation(op), executeThreadOperation(op)]);
    expect(a).toEqual(b);
    expect(fake.calls).toHaveLength(1);

    const lost = buildSendOperation(root, { content: "ещё" }, null);
    const calls: string[] = [];
    installFetch((url, init) => {
      calls.push((init?.method ?? "GET") + " " + new URL(url).pathname);
      if (calls.length === 1) return json(503, { detail: "service_unavailable" });
      return json(200, receiptOf(lost));
    });
    expect(await outcome(executeThreadOperation(lost))).toMatchObject({ ok: false, name: "ThreadOutcomeUnknown" });
    expect((await executeThreadOperation(lost)).operation_id).toBe(lost.operation_id);
    expect(calls).toEqual(["POST /api/threads/replies", `GET /api/thread-operations/${lost.operation_id}`]);
  });

  it("treats 409 as final and a lookup that finds nothing as unknown unless a resend is allowed", async () => {
    const op = buildMessageOperation(THREAD, REPLY, { kind: "edit", revision: 1, content: "x" });
    const fake = installFetch(() => json(409, { detail: "stale_revision" }));
    const first = await outcome(executeThreadOperation(op));
    expect(first).toMatchObject({ ok: false, name: "ThreadApiError", message: "Сообщение изменилось. Обновите обсуждение." });
    expect(await outcome(executeThreadOperation(op))).toEqual(first);
    expect(fake.calls).toHaveLength(1);

    const send = buildSendOperation(root, { content: "a" }, null);
    const methods: string[] = [];
    installFetch((url, init) => {
      methods.push(init?.method ?? "GET");
      if (methods.length === 1) throw new TypeError("network");
      if (methods.length === 2 || methods.length === 3) return json(404, { detail: "operation_unavailable" });
      return json(201, receiptOf(send));
    });
    expect(await outcome(executeThreadOperation(send))).toMatchObject({ name: "ThreadOutcomeUnknown" });
    expect(await outcome(executeThreadOperation(send))).toMatchObject({ name: "ThreadOutcomeUnknown" });
    expect((await executeThreadOperation(send, null, true)).message_id).toBe(REPLY);
    expect(methods).toEqual(["POST", "GET", "GET", "POST"]);
  });

  it("refuses a receipt that does not match the operation", async () => {
    const op = buildMessageOperation(THREAD, REPLY, { kind: "delete", revision: 1 });
    const other = "6b12e018-9fec-4d80-9c71-decfb0ad9c81";
    installFetch(() => json(200, { operation_id: op.operation_id, kind: "delete", status: "committed", thread_id: THREAD, message_id: other, revision: 2, effect: "deleted" }));
    expect(await outcome(executeThreadOperation(op))).toMatchObject({ name: "ThreadOutcomeUnknown" });
  });

  it("is cancelled once the account changed", async () => {
    const op = buildSendOperation(root, { content: "a" }, null);
    TokenStore.write("tok-2");
    expect(await outcome(executeThreadOperation(op))).toMatchObject({ ok: false, name: "AbortError", message: "Действие отменено" });
  });
});
