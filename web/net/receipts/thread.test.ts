import { beforeEach, describe, expect, it } from "vitest";
import {
  addThreadReceiptKey,
  listThreadReceiptKeys,
  removeThreadReceiptKey,
  resetThreadReceiptWarning,
  THREAD_RECEIPTS_BACKUP_KEY,
  THREAD_RECEIPTS_KEY,
  THREAD_RECEIPTS_LIMIT,
  threadReceiptWarning,
} from "./thread.ts";

const id = (n: number) => `abcdef00-0000-4000-8000-${String(n).padStart(12, "0")}`;
const ACCOUNT = id(900);
const root = { kind: "channel" as const, channel_id: id(901), root_message_id: id(902) };
const otherRoot = { ...root, root_message_id: id(903) };
const op = (n: number, content = "Привет") => ({
  operation_id: id(n),
  kind: "send" as const,
  path: "/threads/replies",
  method: "POST",
  payload: { operation_id: id(n), root, message: { content }, reply_to_message_id: null },
});

beforeEach(() => {
  localStorage.clear();
  resetThreadReceiptWarning();
});

describe("thread receipt keys", () => {
  it("keep the request with its key, filtered by account and root, and drop it on removal", () => {
    addThreadReceiptKey(ACCOUNT, root, op(1, "мой ответ"));
    addThreadReceiptKey(ACCOUNT, otherRoot, op(2));
    addThreadReceiptKey(id(904), root, op(3));
    addThreadReceiptKey(ACCOUNT, root, op(1, "мой ответ"));
    expect(listThreadReceiptKeys(ACCOUNT).map((e) => e.operationId)).toEqual([id(1), id(2)]);
    const [entry] = listThreadReceiptKeys(ACCOUNT, root);
    expect((entry.request.payload.message as { content: string }).content).toBe("мой ответ");
    expect(() => addThreadReceiptKey(ACCOUNT, otherRoot, op(1))).toThrow("Некорректное состояние обсуждения");
    removeThreadReceiptKey(ACCOUNT, id(1));
    expect(listThreadReceiptKeys(ACCOUNT, root)).toEqual([]);
  });

  it("refuse a new key at the limit of 100 and when the text would pass 65,536 characters", () => {
    for (let n = 1; n <= THREAD_RECEIPTS_LIMIT; n++) addThreadReceiptKey(ACCOUNT, root, op(n, ""));
    expect(() => addThreadReceiptKey(ACCOUNT, root, op(500))).toThrow("Проверьте результаты незавершённых операций перед новой отправкой.");
    localStorage.clear();
    for (let n = 1; n <= 14; n++) addThreadReceiptKey(ACCOUNT, root, op(n, "я".repeat(4000)));
    expect(() => addThreadReceiptKey(ACCOUNT, root, op(15, "я".repeat(4000)))).toThrow("Проверьте результаты");
    expect(listThreadReceiptKeys(ACCOUNT)).toHaveLength(14);
  });

  it("set an unreadable list aside under the backup key, start empty and warn", () => {
    const stored = (entry: unknown) => JSON.stringify([entry]);
    const good = { accountId: ACCOUNT, root, operationId: id(1), kind: "send", request: { path: "/threads/replies", method: "POST", payload: { operation_id: id(1) } } };
    const corrupt = [
      "{not json",
      JSON.stringify({}),
      stored({ ...good, kind: "pin" }),
      stored({ ...good, operationId: id(1).toUpperCase() }),
      stored({ ...good, extra: 1 }),
      stored({ ...good, request: { ...good.request, payload: { operation_id: id(2) } } }),
      JSON.stringify(Array.from({ length: 101 }, () => good)),
      "x".repeat(65_537),
    ];
    for (const text of corrupt) {
      localStorage.clear();
      resetThreadReceiptWarning();
      localStorage.setItem(THREAD_RECEIPTS_KEY, text);
      expect(listThreadReceiptKeys(ACCOUNT), text.slice(0, 40)).toEqual([]);
      expect(localStorage.getItem(THREAD_RECEIPTS_BACKUP_KEY)).toBe(text);
      expect(localStorage.getItem(THREAD_RECEIPTS_KEY)).toBe("[]");
      expect(threadReceiptWarning()).toMatch(/сохранены отдельно/);
    }
    localStorage.setItem(THREAD_RECEIPTS_KEY, stored(good));
    expect(listThreadReceiptKeys(ACCOUNT)).toHaveLength(1);
    // A later corruption never overwrites the first backup.
    localStorage.setItem(THREAD_RECEIPTS_KEY, "][");
    listThreadReceiptKeys(ACCOUNT);
    expect(localStorage.getItem(THREAD_RECEIPTS_BACKUP_KEY)).toBe("x".repeat(65_537));
  });
});
