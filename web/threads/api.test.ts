import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatOrigin } from "../net/origin.ts";
import { installFetch, json, outcome, resetAccount } from "../net/testKit.ts";
import { TokenStore } from "../net/tokens.ts";
import {
  getThread,
  getThreadByRoot,
  getThreadOperation,
  getThreadReply,
  listThreadReplies,
  listThreads,
  markThreadRead,
  resolveThread,
} from "./api.ts";
import { AUTHOR, CHANNEL, readState, REPLY, reply, ROOT, rootMessage, summary, THREAD } from "./testRecords.ts";

const INVALID = { ok: false, name: "Error", message: "Некорректные данные обсуждения" };
const OTHER = "6b12e018-9fec-4d80-9c71-decfb0ad9c81";
const OPERATION = "7c23f129-a0fd-4e91-8d82-efd0c1beadc2";
const permissions = { send_messages: true, manage_messages: false };

/** What was asked: the path and query after "/api". */
function asked(fake: { calls: { url: string }[] }): string {
  return fake.calls[0].url.slice((chatOrigin + "/api").length);
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("thread read calls", () => {
  it("ask the server with the parameters in their order", async () => {
    const cases: [() => Promise<unknown>, unknown, string][] = [
      [() => getThreadByRoot(CHANNEL, ROOT), { root: rootMessage(), thread: summary() }, `/threads/by-root?kind=channel&target_id=${CHANNEL}&root_message_id=${ROOT}`],
      [() => getThread(THREAD), { thread: summary(), root: rootMessage(), permissions }, `/threads/${THREAD}`],
      [() => listThreads(CHANNEL), { items: [], next_cursor: null }, `/threads?kind=channel&target_id=${CHANNEL}&state=all&limit=50`],
      [
        () => listThreads(CHANNEL, { state: "unread", limit: 100, before: "c/2+" }),
        { items: [summary()], next_cursor: "n" },
        `/threads?kind=channel&target_id=${CHANNEL}&state=unread&limit=100&before=c%2F2%2B`,
      ],
      [() => listThreadReplies(THREAD, { around: REPLY, limit: 20 }), { items: [reply()], next_cursor: null }, `/threads/${THREAD}/messages?limit=20&around=${REPLY}`],
      [() => listThreadReplies(THREAD, { before: "cur" }), { items: [], next_cursor: null }, `/threads/${THREAD}/messages?limit=50&before=cur`],
      [() => getThreadReply(THREAD, REPLY), reply(), `/threads/${THREAD}/messages/${REPLY}`],
      [() => resolveThread(CHANNEL, REPLY), { thread_id: THREAD, root_message_id: ROOT }, `/threads/resolve?kind=channel&target_id=${CHANNEL}&message_id=${REPLY}`],
      [() => getThreadOperation(OPERATION), { operation_id: OPERATION, status: "committed" }, `/thread-operations/${OPERATION}`],
    ];
    for (const [call, answer, path] of cases) {
      const fake = installFetch(() => json(200, answer));
      expect(await call()).toEqual(answer);
      expect(asked(fake)).toBe(path);
    }
  });

  it("mark read posts the message id and answers the thread's read state", async () => {
    const fake = installFetch(() => json(200, readState()));
    expect(await markThreadRead(THREAD, REPLY)).toEqual(readState());
    expect(asked(fake)).toBe(`/threads/${THREAD}/read`);
    expect(fake.calls[0].init).toMatchObject({ method: "POST", body: JSON.stringify({ message_id: REPLY }) });
  });

  it("an operation the server does not know answers null; another call's 404 is an error", async () => {
    installFetch(() => json(404, { detail: "operation_unavailable" }));
    expect(await getThreadOperation(OPERATION)).toBeNull();
    expect(await outcome(getThread(THREAD))).toEqual({ ok: false, name: "ThreadApiError", message: "Обсуждение недоступно", status: 404 });
  });

  it("resolve answers two nulls for a message that is no reply", async () => {
    installFetch(() => json(200, { thread_id: null, root_message_id: null }));
    expect(await resolveThread(CHANNEL, ROOT)).toEqual({ thread_id: null, root_message_id: null });
  });

  it.each([
    ["a root other than the one asked for", () => getThreadByRoot(CHANNEL, ROOT), { root: rootMessage({ id: OTHER, thread: null }), thread: null }],
    ["a thread of another root", () => getThreadByRoot(CHANNEL, ROOT), { root: rootMessage({ thread: null }), thread: summary({ root_message_id: OTHER }) }],
    ["a thread of another channel", () => getThreadByRoot(CHANNEL, ROOT), { root: rootMessage({ thread: null }), thread: summary({ target: { kind: "channel", channel_id: OTHER } }) }],
    ["a by-root answer with an extra key", () => getThreadByRoot(CHANNEL, ROOT), { root: rootMessage(), thread: null, more: 1 }],
    ["another thread than the one asked for", () => getThread(OTHER), { thread: summary(), root: rootMessage(), permissions }],
    ["a thread whose root is another message", () => getThread(THREAD), { thread: summary(), root: rootMessage({ id: OTHER, thread: null }), permissions }],
    ["permissions that are not flags", () => getThread(THREAD), { thread: summary(), root: rootMessage(), permissions: { send_messages: 1, manage_messages: false } }],
    ["permissions without one flag", () => getThread(THREAD), { thread: summary(), root: rootMessage(), permissions: { send_messages: true } }],
    ["a list entry of another channel", () => listThreads(OTHER), { items: [summary()], next_cursor: null }],
    ["a list of 101 threads", () => listThreads(CHANNEL), { items: Array(101).fill(summary()), next_cursor: null }],
    ["an empty cursor", () => listThreads(CHANNEL), { items: [], next_cursor: "" }],
    ["a cursor of 513 characters", () => listThreads(CHANNEL), { items: [], next_cursor: "c".repeat(513) }],
    ["a page without its cursor", () => listThreads(CHANNEL), { items: [] }],
    ["a reply of another thread in a page", () => listThreadReplies(OTHER), { items: [reply()], next_cursor: null }],
    ["a root message in a page of replies", () => listThreadReplies(THREAD), { items: [rootMessage()], next_cursor: null }],
    ["another reply than the one asked for", () => getThreadReply(THREAD, OTHER), reply()],
    ["a read state of another thread", () => markThreadRead(OTHER, REPLY), readState()],
    ["a resolution with one null", () => resolveThread(CHANNEL, REPLY), { thread_id: THREAD, root_message_id: null }],
    ["a resolution in upper case", () => resolveThread(CHANNEL, REPLY), { thread_id: THREAD.toUpperCase(), root_message_id: ROOT }],
    ["a resolution with an extra key", () => resolveThread(CHANNEL, REPLY), { thread_id: null, root_message_id: null, channel_id: CHANNEL }],
    ["a receipt of another operation", () => getThreadOperation(OPERATION), { operation_id: OTHER }],
    ["a receipt that is a list", () => getThreadOperation(OPERATION), [{ operation_id: OPERATION }]],
  ])("refuse %s", async (_, call, answer) => {
    installFetch(() => json(200, answer));
    expect(await outcome(call())).toEqual(INVALID);
  });

  it.each([
    ["an id in upper case", () => getThread(THREAD.toUpperCase())],
    ["a path in place of an id", () => getThreadReply(THREAD, "../../admin")],
    ["both before and around", () => listThreadReplies(THREAD, { before: "c", around: REPLY })],
    ["a limit of 101", () => listThreads(CHANNEL, { limit: 101 })],
    ["a limit of 0", () => listThreadReplies(THREAD, { limit: 0 })],
    ["an unknown list state", () => listThreads(CHANNEL, { state: "read" as "all" })],
    ["a read mark for a non-id", () => markThreadRead(THREAD, AUTHOR + "x")],
  ])("send nothing for %s", async (_, call) => {
    const fake = installFetch(() => json(200, {}));
    expect(await outcome(call())).toMatchObject({ ok: false });
    expect(fake.calls).toHaveLength(0);
  });
});
