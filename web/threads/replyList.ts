// The replies of one open thread in memory: thread order, revisions and
// tombstones, so that events arriving late or out of order never bring back
// an older or deleted reply.
import { isThreadUuid, readThreadReadState, readThreadReply, type ThreadReadState, type ThreadReply } from "./records.ts";
import { THREAD_STATE_INVALID } from "../net/receipts/thread.ts";

export interface ThreadReplyList {
  readonly threadId: string | null;
  readonly items: readonly ThreadReply[];
  readonly tombstones: ReadonlyMap<string, number>;
  readonly read: ThreadReadState | null;
  readonly history: boolean;
}

export const REPLY_LIST_KEEP = 300;
export const REPLY_MERGE_MAX = 1000;
export const TOMBSTONE_MAX = 3000;

const invalidState = () => new Error(THREAD_STATE_INVALID);

export function emptyReplyList(threadId: string | null = null): ThreadReplyList {
  if (threadId !== null && !isThreadUuid(threadId)) throw invalidState();
  return { threadId, items: [], tombstones: new Map(), read: null, history: false };
}

/** Milliseconds, then the microseconds the Date parser drops. */
function timeKey(stamp: string): [number, number] {
  const fraction = /\.(\d{1,6})/.exec(stamp)?.[1] ?? "";
  return [Date.parse(stamp), Number((fraction + "000000").slice(3, 6))];
}

/** Thread order of two replies (or of two read positions). */
export function compareThreadOrder(a: { created_at: string; id: string }, b: { created_at: string; id: string }): number {
  const [am, au] = timeKey(a.created_at);
  const [bm, bu] = timeKey(b.created_at);
  if (am !== bm) return am - bm;
  if (au !== bu) return au - bu;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function mergeReplies(list: ThreadReplyList, replies: readonly unknown[], mode: "live" | "older"): ThreadReplyList {
  if (!Array.isArray(replies) || replies.length > REPLY_MERGE_MAX) throw invalidState();
  const checked = replies.map((r) => readThreadReply(r));
  let threadId = list.threadId;
  const byId = new Map(list.items.map((r) => [r.id, r]));
  for (const reply of checked) {
    if (threadId === null) threadId = reply.thread_id;
    if (reply.thread_id !== threadId) throw invalidState();
    if (list.tombstones.has(reply.id)) continue;
    const known = byId.get(reply.id);
    if (known && reply.thread_revision <= known.thread_revision) continue;
    byId.set(reply.id, reply);
  }
  const history = mode === "older" || list.history;
  let items = [...byId.values()].sort(compareThreadOrder);
  if (items.length > REPLY_LIST_KEEP) items = history ? items.slice(0, REPLY_LIST_KEEP) : items.slice(-REPLY_LIST_KEEP);
  return { ...list, threadId, items, history };
}

export function replaceReplies(list: ThreadReplyList, replies: readonly unknown[], history: boolean): ThreadReplyList {
  return mergeReplies({ ...list, items: [], history }, replies, history ? "older" : "live");
}

export function deleteReply(list: ThreadReplyList, replyId: string, revision: number): ThreadReplyList {
  if (!isThreadUuid(replyId) || !Number.isSafeInteger(revision) || revision < 1) throw invalidState();
  const held = list.items.find((r) => r.id === replyId);
  if (held && held.thread_revision >= revision) return list;
  const tombstones = new Map(list.tombstones);
  tombstones.set(replyId, Math.max(tombstones.get(replyId) ?? 0, revision));
  if (tombstones.size > TOMBSTONE_MAX) throw invalidState();
  return { ...list, items: list.items.filter((r) => r.id !== replyId), tombstones };
}

export function applyReadState(list: ThreadReplyList, state: unknown): ThreadReplyList {
  const read = readThreadReadState(state);
  if (list.threadId !== null && read.thread_id !== list.threadId) throw invalidState();
  if (list.read) {
    const older =
      compareThreadOrder(
        { created_at: read.last_read_at, id: read.last_read_message_id },
        { created_at: list.read.last_read_at, id: list.read.last_read_message_id },
      ) < 0;
    if (older) return list;
  }
  return { ...list, read };
}

/** The key of one open thread: [account, scope epoch, channel, root] as JSON. */
export function threadInstanceKey(accountId: unknown, scopeEpoch: unknown, channelId: unknown, rootId: unknown): string {
  const ok =
    isThreadUuid(accountId) &&
    typeof scopeEpoch === "number" &&
    Number.isSafeInteger(scopeEpoch) &&
    scopeEpoch >= 0 &&
    isThreadUuid(channelId) &&
    isThreadUuid(rootId);
  if (!ok) throw invalidState();
  return JSON.stringify([accountId, scopeEpoch, channelId, rootId]);
}
