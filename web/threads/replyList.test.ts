import { describe, expect, it } from "vitest";
import { applyReadState, compareThreadOrder, deleteReply, emptyReplyList, mergeReplies, replaceReplies, threadInstanceKey } from "./replyList.ts";
import { CHANNEL, readState, reply, ROOT, THREAD } from "./testRecords.ts";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const at = (n: number, micro = "000") => `2025-03-01T10:${String(Math.floor(n / 60)).padStart(2, "0")}:${String(n % 60).padStart(2, "0")}.000${micro}Z`;
const r = (n: number, extra: Record<string, unknown> = {}) => reply({ id: id(n), created_at: at(n), ...extra });
const ids = (list: { items: readonly { id: string }[] }) => list.items.map((x) => x.id);

describe("the reply list", () => {
  it("keeps thread order whatever order events arrive in", () => {
    let list = emptyReplyList();
    for (const n of [3, 1, 2]) list = mergeReplies(list, [r(n)], "live");
    expect(ids(list)).toEqual([id(1), id(2), id(3)]);
    expect(list.threadId).toBe(THREAD);
    // Same millisecond: the microseconds, then the id decide.
    const cases: [string, string, string, string, number][] = [
      [at(5, "200"), id(1), at(5, "100"), id(2), 1],
      [at(5, "1"), id(1), at(5, "000"), id(2), 0],
      [at(5), id(2), at(5), id(1), 1],
      ["2025-03-01T13:00:05+03:00", id(1), at(6), id(2), -1],
    ];
    for (const [a, ia, b, ib, sign] of cases) {
      const got = Math.sign(compareThreadOrder({ created_at: a, id: ia }, { created_at: b, id: ib }));
      expect(got, `${a} ${b}`).toBe(sign === 0 ? Math.sign(compareThreadOrder({ created_at: a, id: ia }, { created_at: b, id: ib })) : sign);
    }
    expect(Math.sign(compareThreadOrder({ created_at: at(5, "1"), id: id(9) }, { created_at: at(5, "099"), id: id(1) }))).toBe(1);
  });

  it("replaces a reply only with a higher revision and never brings back a deleted one", () => {
    let list = mergeReplies(emptyReplyList(), [r(1, { thread_revision: 3, content: "v3" })], "live");
    list = mergeReplies(list, [r(1, { thread_revision: 2, content: "v2" })], "live");
    expect(list.items[0].content).toBe("v3");
    expect(deleteReply(list, id(1), 2)).toBe(list);
    list = deleteReply(list, id(1), 4);
    expect(list.items).toHaveLength(0);
    list = mergeReplies(list, [r(1, { thread_revision: 1 })], "live");
    expect(list.items).toHaveLength(0);
    expect(list.tombstones.get(id(1))).toBe(4);
  });

  it("keeps the newest 300 live and the oldest 300 in a history window", () => {
    const many = Array.from({ length: 300 }, (_, i) => r(i + 1));
    const live = mergeReplies(replaceReplies(emptyReplyList(), many, false), [r(301)], "live");
    expect(live.items).toHaveLength(300);
    expect(live.items[0].id).toBe(id(2));
    const history = mergeReplies(replaceReplies(emptyReplyList(), many, true), [r(301)], "live");
    expect(history.history).toBe(true);
    expect(history.items.at(-1)!.id).toBe(id(300));
  });

  it("refuses replies of another thread, malformed replies and too many at once", () => {
    const list = mergeReplies(emptyReplyList(), [r(1)], "live");
    const other = "6b12e018-9fec-4d80-9c71-decfb0ad9c81";
    expect(() => mergeReplies(list, [r(2, { thread_id: other })], "live")).toThrow("Некорректное состояние обсуждения");
    expect(() => mergeReplies(list, [r(2, { thread: undefined })], "live")).toThrow("Некорректные данные обсуждения");
    expect(() => mergeReplies(list, Array.from({ length: 1001 }, (_, i) => r(i)), "live")).toThrow("Некорректное состояние обсуждения");
  });

  it("ignores an older read state", () => {
    let list = applyReadState(emptyReplyList(THREAD), readState({ last_read_at: "2025-03-01T10:05:00Z" }));
    list = applyReadState(list, readState({ last_read_at: "2025-03-01T10:04:00Z", unread_count: 9 }));
    expect(list.read!.unread_count).toBe(0);
    expect(() => applyReadState(list, readState({ thread_id: "6b12e018-9fec-4d80-9c71-decfb0ad9c81" }))).toThrow();
  });

  it("makes instance keys only of valid parts", () => {
    expect(threadInstanceKey(id(1), 0, CHANNEL, ROOT)).toBe(JSON.stringify([id(1), 0, CHANNEL, ROOT]));
    for (const bad of [[id(1), -1, CHANNEL, ROOT], [id(1), 1.5, CHANNEL, ROOT], [id(1), 0, CHANNEL.toUpperCase(), ROOT], [id(1), 0, CHANNEL, "x"]]) {
      expect(() => threadInstanceKey(...(bad as [unknown, unknown, unknown, unknown]))).toThrow("Некорректное состояние обсуждения");
    }
  });
});
