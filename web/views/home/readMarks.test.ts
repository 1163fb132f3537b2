import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, NetworkError } from "../../net";
import { DirectReadMarks, MARK_READ_FAILED } from "./readMarks";

const A = "aaaaaaaa-0000-4000-8000-000000000001";
const B = "aaaaaaaa-0000-4000-8000-000000000002";

type Pending = { conversationId: string; messageId: string; resolve(v: { unread_count: number }): void; reject(e: unknown): void };

let calls: Pending[];
let counts: [string, number][];
let failures: string[];
let marks: DirectReadMarks;

beforeEach(() => {
  calls = [];
  counts = [];
  failures = [];
  marks = new DirectReadMarks(
    (conversationId, messageId) =>
      new Promise((resolve, reject) => {
        calls.push({ conversationId, messageId, resolve, reject });
      }),
    { onCount: (id, n) => counts.push([id, n]), onFailure: (t) => failures.push(t) },
  );
});

const settle = () => vi.waitFor(() => Promise.resolve());

describe("read marks", () => {
  it.each([
    ["no message", null, false],
    ["a fragment is shown", "m1", true],
  ])("are not sent when there is %s", (_what, messageId, fragment) => {
    expect(marks.mark(A, messageId, fragment)).toBe(false);
    expect(calls).toEqual([]);
  });

  it("send an id once, and take the server's count", async () => {
    expect(marks.mark(A, "m1", false)).toBe(true);
    expect(marks.mark(A, "m1", false)).toBe(false);
    calls[0].resolve({ unread_count: 0 });
    await settle();
    expect(counts).toEqual([[A, 0]]);
    expect(marks.support(A)).toBe("yes");
    expect(marks.mark(A, "m2", false)).toBe(true);
    expect(calls.map((c) => c.messageId)).toEqual(["m1", "m2"]);
  });

  it("ignore an answer overtaken by a newer request or an unread signal", async () => {
    marks.mark(A, "m1", false);
    marks.mark(A, "m2", false);
    calls[0].resolve({ unread_count: 5 });
    await settle();
    expect(counts).toEqual([]);

    marks.noteSignal(A);
    calls[1].resolve({ unread_count: 1 });
    await settle();
    expect(counts).toEqual([]);

    // A signal for another conversation does not touch this one.
    marks.mark(A, "m3", false);
    marks.noteSignal(B);
    calls[2].resolve({ unread_count: 0 });
    await settle();
    expect(counts).toEqual([[A, 0]]);
  });

  it("stop for a conversation whose read call answers 404, and only for that one", async () => {
    marks.mark(A, "m1", false);
    calls[0].reject(new ApiError("Не найдено", 404));
    await settle();
    expect(failures).toEqual([]);
    expect(marks.support(A)).toBe("no");
    expect(marks.mark(A, "m2", false)).toBe(false);
    expect(marks.mark(B, "m9", false)).toBe(true);
    expect(calls.map((c) => c.conversationId)).toEqual([A, B]);
  });

  it.each([
    ["a 500", new ApiError("Ошибка сервера", 500)],
    ["a network failure", new NetworkError("Нет связи")],
  ])("after %s show the text and try the same message again", async (_what, error) => {
    marks.mark(A, "m1", false);
    calls[0].reject(error);
    await settle();
    expect(failures).toEqual([MARK_READ_FAILED]);
    expect(marks.support(A)).toBe("unknown");
    expect(marks.mark(A, "m1", false)).toBe(true);
  });

  it("a failure overtaken by an unread signal is neither shown nor counted as 404", async () => {
    marks.mark(A, "m1", false);
    marks.noteSignal(A);
    calls[0].reject(new ApiError("Не найдено", 404));
    await settle();
    expect(failures).toEqual([]);
    expect(marks.support(A)).toBe("unknown");
  });
});
