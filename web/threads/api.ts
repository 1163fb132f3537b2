// The read calls of the threads. Every answer is checked against what was
// asked for: a thread of another channel or root is as wrong as a malformed one.
import { INVALID_IDENTIFIER, pathId } from "../net/ids.ts";
import {
  flagRule,
  invalidThreadData,
  isThreadUuid,
  objectRule,
  readChannelRootMessage,
  readThreadReadState,
  readThreadReply,
  readThreadSummary,
  textRule,
  type ChannelRootMessage,
  type ThreadReadState,
  type ThreadReply,
  type ThreadSummary,
} from "./records.ts";
import { threadRequest } from "./request.ts";

export const THREAD_PAGE_LIMIT = 100;
export const THREAD_PAGE_DEFAULT = 50;
export const THREAD_CURSOR_MAX = 512;

export type ThreadListState = "all" | "unread";

export interface ThreadPage<T> {
  items: T[];
  next_cursor: string | null;
}

export interface ThreadByRoot {
  root: ChannelRootMessage;
  thread: ThreadSummary | null;
}

export interface ThreadPermissions {
  send_messages: boolean;
  manage_messages: boolean;
}

export interface ThreadDetails {
  thread: ThreadSummary;
  root: ChannelRootMessage;
  permissions: ThreadPermissions;
}

export interface ThreadResolution {
  thread_id: string | null;
  root_message_id: string | null;
}

function checked<T>(read: () => T): T {
  try {
    return read();
  } catch {
    throw invalidThreadData();
  }
}

function must(condition: boolean): void {
  if (!condition) throw invalidThreadData();
}

/** Thread ids are lower case; any other text never names one. */
function idArg(value: unknown): string {
  if (!isThreadUuid(value)) throw new TypeError(INVALID_IDENTIFIER);
  return pathId(value);
}

function query(entries: [string, string][]): string {
  return "?" + new URLSearchParams(entries).toString();
}

function pageLimit(limit: number | undefined): string {
  const value = limit ?? THREAD_PAGE_DEFAULT;
  if (!Number.isInteger(value) || value < 1 || value > THREAD_PAGE_LIMIT) throw new RangeError("Invalid page limit");
  return String(value);
}

function cursorText(cursor: unknown): string {
  if (typeof cursor !== "string" || cursor.length < 1 || cursor.length > THREAD_CURSOR_MAX) throw new TypeError("Invalid cursor");
  return cursor;
}

function pageOf<T>(value: unknown, readItem: (item: unknown) => T, belongs: (item: T) => boolean): ThreadPage<T> {
  return checked(() => {
    const r = objectRule(value, ["items", "next_cursor"]);
    if (!Array.isArray(r.items) || r.items.length > THREAD_PAGE_LIMIT) throw invalidThreadData();
    const items = r.items.map(readItem);
    must(items.every(belongs));
    const next = r.next_cursor === null ? null : textRule(r.next_cursor, THREAD_CURSOR_MAX, 1);
    return { items, next_cursor: next };
  });
}

/** GET "/threads/by-root": the root message of a channel and its thread, if it has one yet. */
export async function getThreadByRoot(channelId: string, rootMessageId: string, signal?: AbortSignal): Promise<ThreadByRoot> {
  const q = query([
    ["kind", "channel"],
    ["target_id", idArg(channelId)],
    ["root_message_id", idArg(rootMessageId)],
  ]);
  const answer = await threadRequest("/threads/by-root" + q, signal);
  return checked(() => {
    const r = objectRule(answer, ["root", "thread"]);
    const root = readChannelRootMessage(r.root);
    const thread = r.thread === null ? null : readThreadSummary(r.thread);
    must(root.id === rootMessageId && root.channel_id === channelId);
    must(thread === null || (thread.root_message_id === rootMessageId && thread.target.channel_id === channelId));
    return { root, thread };
  });
}

/** GET "/threads/<id>": the thread, its root and what the user may do in it. */
export async function getThread(threadId: string, signal?: AbortSignal): Promise<ThreadDetails> {
  const answer = await threadRequest("/threads/" + idArg(threadId), signal);
  return checked(() => {
    const r = objectRule(answer, ["thread", "root", "permissions"]);
    const thread = readThreadSummary(r.thread);
    const root = readChannelRootMessage(r.root);
    const p = objectRule(r.permissions, ["send_messages", "manage_messages"]);
    const permissions = { send_messages: flagRule(p.send_messages), manage_messages: flagRule(p.manage_messages) };
    must(thread.id === threadId && thread.root_message_id === root.id && thread.target.channel_id === root.channel_id);
    must(root.thread == null || root.thread.id === thread.id);
    return { thread, root, permissions };
  });
}

export interface ThreadListOptions {
  state?: ThreadListState;
  limit?: number;
  before?: string;
}

/** GET "/threads": one page of a channel's discussions. */
export async function listThreads(
  channelId: string,
  options: ThreadListOptions = {},
  signal?: AbortSignal,
): Promise<ThreadPage<ThreadSummary>> {
  const state = options.state ?? "all";
  if (state !== "all" && state !== "unread") throw new TypeError("Invalid thread list state");
  const entries: [string, string][] = [
    ["kind", "channel"],
    ["target_id", idArg(channelId)],
    ["state", state],
    ["limit", pageLimit(options.limit)],
  ];
  if (options.before !== undefined) entries.push(["before", cursorText(options.before)]);
  const answer = await threadRequest("/threads" + query(entries), signal);
  return pageOf(answer, readThreadSummary, (thread) => thread.target.channel_id === channelId);
}

export interface ThreadRepliesOptions {
  limit?: number;
  /** The cursor of an older page. */
  before?: string;
  /** A reply to centre the page on. */
  around?: string;
}

/** GET "/threads/<id>/messages": one page of a thread's replies. */
export async function listThreadReplies(
  threadId: string,
  options: ThreadRepliesOptions = {},
  signal?: AbortSignal,
): Promise<ThreadPage<ThreadReply>> {
  if (options.before !== undefined && options.around !== undefined) throw new TypeError("Either before or around");
  const entries: [string, string][] = [["limit", pageLimit(options.limit)]];
  if (options.before !== undefined) entries.push(["before", cursorText(options.before)]);
  if (options.around !== undefined) entries.push(["around", idArg(options.around)]);
  const answer = await threadRequest("/threads/" + idArg(threadId) + "/messages" + query(entries), signal);
  return pageOf(answer, readThreadReply, (reply) => reply.thread_id === threadId);
}

/** GET "/threads/<id>/messages/<reply>": one reply. */
export async function getThreadReply(threadId: string, replyId: string, signal?: AbortSignal): Promise<ThreadReply> {
  const answer = await threadRequest("/threads/" + idArg(threadId) + "/messages/" + idArg(replyId), signal);
  const reply = readThreadReply(answer);
  must(reply.id === replyId && reply.thread_id === threadId);
  return reply;
}

/** POST "/threads/<id>/read": the thread is read up to `messageId`. */
export async function markThreadRead(threadId: string, messageId: string, signal?: AbortSignal): Promise<ThreadReadState> {
  const path = "/threads/" + idArg(threadId) + "/read";
  const body = JSON.stringify({ message_id: idArg(messageId) });
  const answer = await threadRequest(path, signal, { method: "POST", body });
  const state = readThreadReadState(answer);
  must(state.thread_id === threadId);
  return state;
}

/** GET "/threads/resolve": the thread a channel message is a reply in, or nulls when it is none. */
export async function resolveThread(
  channelId: string,
  messageId: string,
  signal?: AbortSignal,
): Promise<ThreadResolution> {
  const q = query([
    ["kind", "channel"],
    ["target_id", idArg(channelId)],
    ["message_id", idArg(messageId)],
  ]);
  const answer = await threadRequest("/threads/resolve" + q, signal);
  return checked(() => {
    const r = objectRule(answer, ["thread_id", "root_message_id"]);
    if (r.thread_id === null && r.root_message_id === null) return { thread_id: null, root_message_id: null };
    must(isThreadUuid(r.thread_id) && isThreadUuid(r.root_message_id));
    return { thread_id: r.thread_id as string, root_message_id: r.root_message_id as string };
  });
}

/**
 * GET "/thread-operations/<id>": the receipt the server keeps for an
 * operation, or null when it has none. Only its id is checked here; the
 * receipt's own rules belong to the operation that asked.
 */
export async function getThreadOperation(operationId: string, signal?: AbortSignal): Promise<Record<string, unknown> | null> {
  const answer = await threadRequest("/thread-operations/" + idArg(operationId), signal, {}, true);
  if (answer === undefined) return null;
  return checked(() => {
    const r = objectRule(answer);
    must(r.operation_id === operationId);
    return JSON.parse(JSON.stringify(r)) as Record<string, unknown>;
  });
}
