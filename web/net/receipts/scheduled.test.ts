import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, outcome, resetAccount } from "../testKit.ts";
import { TokenStore } from "../tokens.ts";
import * as receipts from "./scheduled.ts";
import {
  acknowledgeScheduledOperation,
  buildScheduledAction,
  buildScheduledCreate,
  checkScheduledOperation,
  INVALID_SCHEDULED_DATA,
  isScheduledOperationPending,
  lookupScheduledReceipt,
  onScheduledReceiptSettled,
  pendingScheduledOperations,
  RECEIPT_NOT_STORED,
  RECEIPTS_UNREADABLE,
  SCHEDULED_OUTCOME_UNKNOWN,
  SCHEDULED_RECEIPTS_KEY,
  ScheduledApiError,
  scheduledPayloadHash,
  storedScheduledReceipts,
  submitScheduledOperation,
  type ScheduledCreateInput,
  type ScheduledSettlement,
} from "./scheduled.ts";
import { idempotentServer } from "./testServer.ts";

const ACCOUNT = "0f4b6c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
const CHANNEL = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const SCHEDULED = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
const OP = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
const OP2 = "4d5e6f7a-8b9c-4d0e-9f2a-3b4c5d6e7f80";

const create = (overrides: Partial<ScheduledCreateInput> = {}): ScheduledCreateInput => ({
  target: { kind: "channel", channel_id: CHANNEL },
  due_at: "2027-03-01T10:00:00+03:00",
  message: { content: "Привет" },
  ...overrides,
});
const receiptFor = (operationId: string, extra: Record<string, unknown> = {}) => ({
  operation_id: operationId,
  kind: "create",
  status: "committed",
  scheduled_id: SCHEDULED,
  revision: 1,
  effect: "created",
  ...extra,
});
const stored = () => localStorage.getItem(SCHEDULED_RECEIPTS_KEY);
const realStorage = Object.getOwnPropertyDescriptor(window, "localStorage");
/** Replaces the page storage's writes of the receipt list (null puts the real storage back). */
function withStorageWrite(write: ((key: string, value: string) => void) | null) {
  if (write === null) {
    if (realStorage) Object.defineProperty(window, "localStorage", realStorage);
    else delete (window as { localStorage?: Storage }).localStorage;
    return;
  }
  const real = window.localStorage;
  const wrapper = {
    getItem: (key: string) => real.getItem(key),
    removeItem: (key: string) => real.removeItem(key),
    setItem: (key: string, value: string) => (key === SCHEDULED_RECEIPTS_KEY ? write(key, value) : real.setItem(key, value)),
  };
  Object.defineProperty(window, "localStorage", { configurable: true, get: () => wrapper });
}
const entry = (operationId: string) => ({ accountId: ACCOUNT, operationId, kind: "create" });

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("building scheduled operations", () => {
  it("makes the payload, the path and a hash of their canonical JSON", () => {
    const record = buildScheduledCreate(ACCOUNT, create({ reply_to_message_id: SCHEDULED }), OP);
    expect(record.path).toBe("/scheduled-messages");
    expect(record.payload).toEqual({
      operation_id: OP,
      target: { kind: "channel", channel_id: CHANNEL },
      due_at: "2027-03-01T07:00:00.000Z",
      message: { content: "Привет" },
      reply_to_message_id: SCHEDULED,
    });
    expect(Object.isFrozen(record.payload.message)).toBe(true);
    const text =
      `{"kind":"create","path":"/scheduled-messages","payload":{"due_at":"2027-03-01T07:00:00.000Z",` +
      `"message":{"content":"Привет"},"operation_id":"${OP}","reply_to_message_id":"${SCHEDULED}",` +
      `"target":{"channel_id":"${CHANNEL}","kind":"channel"}}}`;
    expect(scheduledPayloadHash(record)).toBe(createHash("sha256").update(text).digest("hex"));

    const actions = [
      ["reschedule", `/scheduled-messages/${SCHEDULED}/reschedule`, { operation_id: OP, revision: 3, due_at: "2027-03-01T10:00:00.000Z" }],
      ["cancel", `/scheduled-messages/${SCHEDULED}/cancel`, { operation_id: OP, revision: 3 }],
      ["send_now", `/scheduled-messages/${SCHEDULED}/send-now`, { operation_id: OP, revision: 3 }],
    ] as const;
    for (const [kind, path, payload] of actions) {
      const action = buildScheduledAction(ACCOUNT, { kind, scheduledId: SCHEDULED, revision: 3, dueAt: "2027-03-01T10:00:00Z" }, OP);
      expect([action.path, action.payload, action.scheduledId]).toEqual([path, payload, SCHEDULED]);
    }
    expect(buildScheduledCreate(ACCOUNT, create()).operationId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("refuses bad input with the data text", () => {
    const bad: [string, () => unknown][] = [
      ["account", () => buildScheduledCreate("me", create())],
      ["identifier in upper case", () => buildScheduledCreate(ACCOUNT, create(), OP.toUpperCase())],
      ["target key", () => buildScheduledCreate(ACCOUNT, create({ target: { kind: "channel", channel_id: CHANNEL, x: 1 } as never }))],
      ["target kind", () => buildScheduledCreate(ACCOUNT, create({ target: { kind: "direct", channel_id: CHANNEL } as never }))],
      ["29 February", () => buildScheduledCreate(ACCOUNT, create({ due_at: "2027-02-29T10:00:00Z" }))],
      ["offset minutes", () => buildScheduledCreate(ACCOUNT, create({ due_at: "2027-02-01T10:00:00+03:60" }))],
      ["no zone", () => buildScheduledCreate(ACCOUNT, create({ due_at: "2027-02-01T10:00:00" }))],
      ["message key", () => buildScheduledCreate(ACCOUNT, create({ message: { text: "x" } }))],
      ["message size", () => buildScheduledCreate(ACCOUNT, create({ message: { content: "ж".repeat(16_380) } }))],
      ["reply", () => buildScheduledCreate(ACCOUNT, create({ reply_to_message_id: "r" }))],
      ["kind", () => buildScheduledAction(ACCOUNT, { kind: "create" as never, scheduledId: SCHEDULED, revision: 1 })],
      ["revision", () => buildScheduledAction(ACCOUNT, { kind: "cancel", scheduledId: SCHEDULED, revision: 0 })],
      ["scheduled id", () => buildScheduledAction(ACCOUNT, { kind: "cancel", scheduledId: "../x", revision: 1 })],
      ["reschedule time", () => buildScheduledAction(ACCOUNT, { kind: "reschedule", scheduledId: SCHEDULED, revision: 1 })],
    ];
    for (const [name, build] of bad) expect(build, name).toThrow(INVALID_SCHEDULED_DATA);
    // 32,768 bytes of message JSON still go.
    expect(() => buildScheduledCreate(ACCOUNT, create({ message: { content: "a".repeat(32_768 - 14) } }))).not.toThrow();
  });
});

describe("outcome classes of a scheduled write", () => {
  it("confirms, rejects or leaves the outcome undetermined", async () => {
    const cases: [string, (id: string) => Response | never, string, boolean][] = [
      ["receipt", (id) => json(201, receiptFor(id)), "confirmed", true],
      ["wrong effect", (id) => json(201, receiptFor(id, { effect: "cancelled" })), "undetermined", true],
      ["revision 0", (id) => json(201, receiptFor(id, { revision: 0 })), "undetermined", true],
      ["not committed", (id) => json(201, receiptFor(id, { status: "pending" })), "undetermined", true],
      ["extra key", (id) => json(201, { ...receiptFor(id), note: 1 }), "undetermined", true],
      ["other operation", () => json(201, receiptFor(OP2)), "undetermined", true],
      ["html", () => new Response("<p>", { status: 200, headers: { "Content-Type": "text/html" } }), "undetermined", true],
      ["409", () => json(409, { detail: { code: "stale_revision" } }), "rejected", false],
      ["422", () => json(422, { detail: [{ msg: "bad" }] }), "rejected", false],
      ["408", () => json(408, { detail: "slow" }), "undetermined", true],
      ["500", () => json(500, { detail: "boom" }), "undetermined", true],
      ["no answer", () => {
        throw new TypeError("offline");
      }, "undetermined", true],
    ];
    for (const [name, answer, expected, keyKept] of cases) {
      const heard: ScheduledSettlement[] = [];
      const off = onScheduledReceiptSettled((s) => heard.push(s));
      const id = crypto.randomUUID();
      installFetch(() => answer(id));
      const result = await outcome(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create(), id)));
      off();
      const got = result.ok ? "confirmed" : result.name === "ScheduledApiError" ? "rejected" : result.name === "ScheduledOutcomeUnknown" ? "undetermined" : result.name;
      expect([name, got]).toEqual([name, expected]);
      if (!result.ok && got === "undetermined") expect(result.message).toBe(SCHEDULED_OUTCOME_UNKNOWN);
      expect([name, storedScheduledReceipts(ACCOUNT).length]).toEqual([name, keyKept ? 1 : 0]);
      localStorage.removeItem(SCHEDULED_RECEIPTS_KEY);
      expect([name, heard]).toEqual([name, keyKept ? [] : [{ accountId: ACCOUNT, operationId: id, reason: "rejected" }]]);
    }
    // A confirmed key stays stored until the caller acknowledges it.
    installFetch(() => json(201, receiptFor(OP)));
    const record = buildScheduledCreate(ACCOUNT, create(), OP);
    expect(await submitScheduledOperation(record)).toEqual(receiptFor(OP));
    expect(storedScheduledReceipts(ACCOUNT)).toEqual([entry(OP)]);
    acknowledgeScheduledOperation(record);
    expect([stored(), isScheduledOperationPending(record)]).toEqual([null, false]);
  });

  it("takes the error's code, status and retry-after", () => {
    const cases: [number, unknown, string | null, string][] = [
      [409, "idempotency_conflict", "idempotency_conflict", "Сообщение изменилось. Обновите очередь."],
      [429, { code: "slowmode" }, "slowmode", "Лимит запросов. Повторите проверку позже."],
      [401, "session_invalid", null, "Войдите в аккаунт заново"],
      [403, { code: "send_denied", extra: 1 }, "send_denied", "Не удалось выполнить действие с отложенным сообщением"],
      [400, ["queue_full"], null, "Не удалось выполнить действие с отложенным сообщением"],
    ];
    for (const [status, detail, code, message] of cases) {
      const error = new ScheduledApiError(status, detail, "7");
      expect([error.name, error.status, error.code, error.message, error.retryAfter]).toEqual(["ScheduledApiError", status, code, message, "7"]);
    }
  });

  it("carries retry-after from the answer and drops the key of a refused write", async () => {
    installFetch(() => json(429, { detail: "slowmode" }, { "Retry-After": "30" }));
    const record = buildScheduledCreate(ACCOUNT, create(), OP);
    const error = (await submitScheduledOperation(record).catch((e: unknown) => e)) as ScheduledApiError;
    expect([error.status, error.code, error.retryAfter]).toEqual([429, "slowmode", "30"]);
    // A rejection is thrown again, without another request.
    const fake = installFetch(() => json(201, receiptFor(OP)));
    await expect(submitScheduledOperation(record)).rejects.toBe(error);
    expect(fake.calls).toHaveLength(0);
    expect(isScheduledOperationPending(record)).toBe(false);
  });
});

describe("one identifier, one body", () => {
  it("refuses the same identifier with another due time and sends nothing", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    server.setFault("drop-after-commit");
    await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create(), OP))).rejects.toThrow(SCHEDULED_OUTCOME_UNKNOWN);
    const calls = fake.calls.length;
    const changed = buildScheduledCreate(ACCOUNT, create({ due_at: "2027-03-01T11:00:00+03:00" }), OP);
    const error = (await submitScheduledOperation(changed).catch((e: unknown) => e)) as ScheduledApiError;
    expect([error.name, error.status, error.code]).toEqual(["ScheduledApiError", 409, "idempotency_conflict"]);
    // Another kind under a stored key is the same conflict.
    await expect(
      submitScheduledOperation(buildScheduledAction(ACCOUNT, { kind: "cancel", scheduledId: SCHEDULED, revision: 1 }, OP)),
    ).rejects.toMatchObject({ code: "idempotency_conflict" });
    expect(fake.calls.length).toBe(calls);
    expect(server.committed).toHaveLength(1);
  });

  it("shares one request between concurrent submits and one lookup between checks", async () => {
    const server = idempotentServer();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const fake = installFetch(async (url, init) => {
      await gate;
      return server.handler(url, init) as Response;
    });
    const record = buildScheduledCreate(ACCOUNT, create(), OP);
    const both = Promise.all([submitScheduledOperation(record), submitScheduledOperation(record)]);
    await Promise.resolve();
    release();
    const [a, b] = await both;
    expect(a).toBe(b);
    expect(fake.calls).toHaveLength(1);
    expect(isScheduledOperationPending(record)).toBe(true);
    expect(pendingScheduledOperations(ACCOUNT)).toEqual([record]);
    // A confirmed record answers at once.
    expect(await checkScheduledOperation(record)).toBe(a);
    expect(fake.calls).toHaveLength(1);
  });

  it("after a definite 404 sends this page's identical body again, once", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    server.setFault("drop-before-commit");
    const record = buildScheduledCreate(ACCOUNT, create(), OP);
    await expect(submitScheduledOperation(record)).rejects.toThrow(SCHEDULED_OUTCOME_UNKNOWN);
    server.setFault("none");
    const receipt = await checkScheduledOperation(record);
    expect(receipt.operation_id).toBe(OP);
    expect(server.requests).toEqual(["POST /scheduled-messages", `GET /scheduled-operations/${OP}`, "POST /scheduled-messages"]);
    expect(fake.calls[0].init.body).toBe(fake.calls[2].init.body);
    expect(server.committed).toHaveLength(1);
  });
});

describe("stored keys", () => {
  it("refuses a bad stored list, stops new sends and keeps the stored text", async () => {
    const good = entry(OP);
    const bad = [
      "{",
      JSON.stringify({ list: [good] }),
      JSON.stringify([{ ...good, kind: "delete" }]),
      JSON.stringify([{ ...good, operationId: OP.toUpperCase() }]),
      JSON.stringify([{ operationId: OP, accountId: ACCOUNT, kind: "create" }]),
      JSON.stringify([{ ...good, scheduledId: SCHEDULED }]),
      JSON.stringify([{ ...good, kind: "cancel" }]),
      JSON.stringify(Array.from({ length: 201 }, () => good)),
      JSON.stringify([good]) + " ".repeat(65_536),
    ];
    for (const text of bad) {
      localStorage.setItem(SCHEDULED_RECEIPTS_KEY, text);
      const fake = installFetch(() => json(201, receiptFor(OP2)));
      expect(() => storedScheduledReceipts(ACCOUNT), text.slice(0, 40)).toThrow(RECEIPTS_UNREADABLE);
      await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create(), OP2))).rejects.toThrow(RECEIPTS_UNREADABLE);
      // Settling something else never rewrites the list it cannot read.
      acknowledgeScheduledOperation(entry(OP2) as never);
      expect(fake.calls).toHaveLength(0);
      expect(stored()).toBe(text);
    }
  });

  it("reads a missing list as empty and sends nothing when the key cannot be stored and read back", async () => {
    expect(storedScheduledReceipts(ACCOUNT)).toEqual([]);
    const fake = installFetch(() => json(201, receiptFor(OP)));
    // A storage that refuses the write, and one that takes it but keeps something else.
    const writes: ((key: string, value: string) => void)[] = [
      () => {
        throw new DOMException("full", "QuotaExceededError");
      },
      () => {},
    ];
    for (const write of writes) {
      withStorageWrite(write);
      try {
        await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create()))).rejects.toThrow(RECEIPT_NOT_STORED);
      } finally {
        withStorageWrite(null);
      }
    }
    expect(fake.calls).toHaveLength(0);
  });

  it("stops at 200 stored keys", async () => {
    const many = Array.from({ length: 200 }, () => entry(crypto.randomUUID()));
    localStorage.setItem(SCHEDULED_RECEIPTS_KEY, JSON.stringify(many));
    const fake = installFetch(() => json(201, receiptFor(OP)));
    await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create(), OP))).rejects.toThrow(INVALID_SCHEDULED_DATA);
    expect(fake.calls).toHaveLength(0);
    expect(storedScheduledReceipts(ACCOUNT)).toHaveLength(200);
  });
});

describe("a reload in the middle of an undetermined write", () => {
  it("finds the stored key, offers only the check and commits once", async () => {
    const server = idempotentServer();
    installFetch(server.handler);
    server.setFault("drop-after-commit");
    await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create(), OP))).rejects.toMatchObject({
      name: "ScheduledOutcomeUnknown",
      operation: entry(OP),
    });
    server.setFault("none");

    // The page reloads: module state is gone, local storage is not.
    vi.resetModules();
    const fresh = (await import("./scheduled.ts")) as typeof receipts;
    expect(fresh.pendingScheduledOperations(ACCOUNT)).toEqual([]);
    const keys = fresh.storedScheduledReceipts(ACCOUNT);
    expect(keys).toEqual([entry(OP)]);
    expect(fresh.storedScheduledReceipts(crypto.randomUUID())).toEqual([]);

    // Rebuilding the intent under the stored key does not send it again: it checks.
    const again = fresh.buildScheduledCreate(ACCOUNT, create(), OP);
    const heard: ScheduledSettlement[] = [];
    fresh.onScheduledReceiptSettled((s) => heard.push(s));
    const receipt = await fresh.lookupScheduledReceipt(keys[0]);
    expect(await fresh.submitScheduledOperation(again)).toBe(receipt);
    expect(server.committed).toHaveLength(1);
    expect(server.requests.filter((r) => r.startsWith("POST"))).toHaveLength(1);

    fresh.acknowledgeScheduledOperation(keys[0]);
    expect(stored()).toBeNull();
    expect(heard).toEqual([{ accountId: ACCOUNT, operationId: OP, reason: "acknowledged" }]);
  });

  it("keeps the key when the lookup finds nothing, and never sends a body it no longer knows", async () => {
    localStorage.setItem(SCHEDULED_RECEIPTS_KEY, JSON.stringify([entry(OP)]));
    // A refused lookup is thrown as it is and settles nothing.
    installFetch(() => json(429, { detail: "slowmode" }, { "Retry-After": "5" }));
    await expect(lookupScheduledReceipt(entry(OP) as never)).rejects.toMatchObject({ name: "ScheduledApiError", status: 429, retryAfter: "5" });
    const server = idempotentServer();
    installFetch(server.handler);
    const result = await outcome(lookupScheduledReceipt(entry(OP) as never));
    expect(result).toEqual({ ok: false, name: "ScheduledOutcomeUnknown", message: SCHEDULED_OUTCOME_UNKNOWN });
    await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create(), OP))).rejects.toThrow(SCHEDULED_OUTCOME_UNKNOWN);
    expect(server.requests).toEqual([`GET /scheduled-operations/${OP}`, `GET /scheduled-operations/${OP}`]);
    expect(storedScheduledReceipts(ACCOUNT)).toEqual([entry(OP)]);
  });
});

describe("owner and listeners", () => {
  it("aborts every call once the account changed, and forgets the page's operations", async () => {
    installFetch(() => "hang");
    const record = buildScheduledCreate(ACCOUNT, create(), OP);
    const running = submitScheduledOperation(record);
    await Promise.resolve();
    TokenStore.write("tok-2");
    await expect(running).rejects.toMatchObject({ name: "AbortError", message: "Действие отменено" });
    await expect(checkScheduledOperation(record)).rejects.toMatchObject({ name: "AbortError" });
    expect(pendingScheduledOperations(ACCOUNT)).toEqual([]);
    expect(isScheduledOperationPending(record)).toBe(false);
    // The key outlives the account switch.
    expect(storedScheduledReceipts(ACCOUNT)).toEqual([entry(OP)]);
    const aborted = AbortSignal.abort();
    await expect(submitScheduledOperation(buildScheduledCreate(ACCOUNT, create()), aborted)).rejects.toMatchObject({ name: "AbortError" });
  });

  it("accepts only records of its builders and survives a throwing listener", async () => {
    const forged = { ...buildScheduledCreate(ACCOUNT, create(), OP) };
    await expect(submitScheduledOperation(forged)).rejects.toThrow(INVALID_SCHEDULED_DATA);
    const heard: string[] = [];
    const offBroken = onScheduledReceiptSettled(() => {
      throw new Error("broken view");
    });
    const off = onScheduledReceiptSettled((s) => heard.push(s.reason));
    acknowledgeScheduledOperation(entry(OP) as never);
    off();
    offBroken();
    acknowledgeScheduledOperation(entry(OP) as never);
    expect(heard).toEqual(["acknowledged"]);
  });
});
