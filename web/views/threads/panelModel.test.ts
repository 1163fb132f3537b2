import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { THREAD_RECEIPTS_KEY } from "../../net/receipts/thread.ts";
import { deliverThreadEvent } from "../../threads";
import { AUTHOR, CHANNEL, reply, REPLY, ROOT, rootMessage, summary, THREAD } from "../../threads/testRecords.ts";
import { TEXTS, ThreadPanelModel } from "./panelModel.ts";

const ACCOUNT = "abcdef00-0000-4000-8000-000000000001";
const root = { kind: "channel" as const, channel_id: CHANNEL, root_message_id: ROOT };
const GONE = "6b12e018-9fec-4d80-9c71-decfb0ad9c81";
const permissions = { send_messages: true, manage_messages: false };

type Route = (path: string, init: RequestInit) => Response | undefined;

function server(route: Route) {
  return installFetch((url, init) => {
    const u = new URL(url);
    const answer = route(u.pathname.replace(/^\/api/, "") + u.search, init ?? {});
    if (!answer) throw new Error("unexpected " + u.pathname + u.search);
    return answer;
  });
}

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(check: () => boolean) {
  for (let i = 0; i < 50 && !check(); i++) await settle();
  expect(check()).toBe(true);
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

const standard: Route = (path) => {
  if (path.startsWith("/threads/by-root")) return json(200, { root: rootMessage(), thread: summary() });
  if (path === `/threads/${THREAD}`) return json(200, { thread: summary(), root: rootMessage(), permissions });
  if (path.startsWith(`/threads/${THREAD}/messages?`)) return json(200, { items: [reply()], next_cursor: null });
  return undefined;
};

describe("the thread panel's state", () => {
  it("shows the notice of a deleted root instead of a broken panel", async () => {
    server((path) => (path.startsWith("/threads/by-root") ? json(404, { detail: "message_unavailable" }) : undefined));
    const model = new ThreadPanelModel(ACCOUNT, root);
    model.setOpen(true, null);
    await until(() => model.state.unavailable);
    expect(model.state).toMatchObject({ root: null, error: TEXTS.unavailable });
    await expect(model.send({ content: "a" })).rejects.toThrow(TEXTS.sendUnavailable);
    model.dispose();
  });

  it("falls back to the latest replies when the around-target is gone", async () => {
    const asked: string[] = [];
    server((path, init) => {
      asked.push(path);
      if (path.includes("around=")) return json(404, { detail: "message_unavailable" });
      return standard(path, init);
    });
    const model = new ThreadPanelModel(ACCOUNT, root);
    model.setOpen(true, GONE);
    await until(() => model.state.ready);
    expect(model.state.error).toBe(TEXTS.aroundGone);
    expect(model.state.list.items.map((r) => r.id)).toEqual([REPLY]);
    expect(asked.filter((p) => p.includes("/messages?"))).toEqual([`/threads/${THREAD}/messages?limit=50&around=${GONE}`, `/threads/${THREAD}/messages?limit=50`]);
    model.dispose();
  });

  it("merges live events in thread order and drops those of other threads or channels", async () => {
    server(standard);
    const model = new ThreadPanelModel(ACCOUNT, root);
    model.setOpen(true, null);
    await until(() => model.state.ready);
    const id = (n: number) => `abcdef00-0000-4000-8000-00000000000${n}`;
    const at = (s: number) => `2025-03-01T10:0${s}:00Z`;
    deliverThreadEvent({ type: "thread_message", thread_id: THREAD, message: reply({ id: id(3), created_at: at(3) }) });
    deliverThreadEvent({ type: "thread_message", thread_id: THREAD, message: reply({ id: id(2), created_at: at(2) }) });
    deliverThreadEvent({ type: "thread_message", thread_id: THREAD, message: reply({ id: id(4), created_at: at(4), channel_id: GONE }) });
    deliverThreadEvent({ type: "thread_message", thread_id: GONE, message: reply({ id: id(5), thread_id: GONE }) });
    deliverThreadEvent({ type: "thread_message_deleted", thread_id: THREAD, message_id: id(2), revision: 2 });
    deliverThreadEvent({ type: "thread_message_updated", thread_id: THREAD, message: reply({ id: id(2), created_at: at(2) }) });
    expect(model.state.list.items.map((r) => r.id)).toEqual([REPLY, id(3)]);
    model.dispose();
  });

  it("keeps a reply whose answer was lost under its key, and the check merges it with no second write", async () => {
    let posts = 0;
    let committed: Record<string, unknown> | null = null;
    const created = reply({ id: GONE, author: { id: AUTHOR, username: "tester", display_name: "Т", avatar_color: null } });
    server((path, init) => {
      if (path === "/threads/replies" && init.method === "POST") {
        posts++;
        const op = JSON.parse(String(init.body)).operation_id;
        committed = { operation_id: op, kind: "send", status: "committed", thread_id: THREAD, message_id: GONE, revision: 1, effect: "sent" };
        throw new TypeError("connection reset");
      }
      if (path.startsWith("/thread-operations/")) return committed ? json(200, committed) : json(404, {});
      if (path === `/threads/${THREAD}/messages/${GONE}`) return json(200, created);
      return standard(path, init);
    });
    const model = new ThreadPanelModel(ACCOUNT, root);
    model.setOpen(true, null);
    await until(() => model.state.ready);
    let done = false;
    void model.send({ content: "мой ответ" }).then(() => (done = true));
    await until(() => model.state.error !== "" && !model.state.busy);
    expect(model.state.pending).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(THREAD_RECEIPTS_KEY)!)[0].request.payload.message.content).toBe("мой ответ");
    await expect(model.send({ content: "ещё" })).rejects.toThrow(TEXTS.checkFirst);

    await model.check(model.state.pending[0]);
    await until(() => done);
    expect(model.state.pending).toEqual([]);
    expect(model.state.list.items.map((r) => r.id)).toContain(GONE);
    expect(posts).toBe(1);
    model.dispose();
  });

  it("turns stale when the account changes", async () => {
    server(standard);
    const model = new ThreadPanelModel(ACCOUNT, root);
    model.setOpen(true, null);
    await until(() => model.state.ready);
    TokenStore.write("tok-2");
    expect(model.state.stale).toBe(true);
    model.dispose();
  });
});
