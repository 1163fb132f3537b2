import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../errors.ts";
import { installFetch, json, outcome, resetAccount } from "../testKit.ts";
import { TokenStore } from "../tokens.ts";
import {
  buildRelayRecord,
  isDefiniteRelayRejection,
  lookupRelayReceipt,
  readRelayReceipt,
  RELAY_TEXTS as T,
  relayOperation,
  submitRelayOperation,
  type MessageSource,
  type RelayOperation,
  type RelayTarget,
} from "./relay.ts";
import { idempotentServer } from "./testServer.ts";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const OP = id(999);
const channelSource = (n: number): MessageSource => ({ kind: "channel", channel_id: id(1), message_id: id(100 + n) });
const savedSource = (n: number): MessageSource => ({ kind: "saved", message_id: id(200 + n) });
const channelTarget = (n: number): RelayTarget => ({ kind: "channel", channel_id: id(300 + n) });
const directTarget = (n: number): RelayTarget => ({ kind: "direct", conversation_id: id(400 + n) });
const sources = (n: number) => Array.from({ length: n }, (_, i) => channelSource(i));

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("relay parameters", () => {
  it("refuses bad intents with their texts", () => {
    const cases: [string, string, unknown, string][] = [
      ["blank note", "note", { content: " \n" }, T.badNote],
      ["long note", "note", { content: "a".repeat(4001) }, T.badNote],
      ["note with sources", "note", { content: "x", sources: sources(1) }, T.badParameters],
      ["unknown kind", "copy", { sources: sources(1) }, T.badParameters],
      ["save with targets", "save", { sources: sources(1), targets: [channelTarget(0)] }, T.badParameters],
      ["no sources", "save", { sources: [] }, T.badSources],
      ["21 sources", "save", { sources: sources(21) }, T.badSources],
      ["saved source in a save", "save", { sources: [savedSource(0)] }, T.badSources],
      ["same source in other case", "save", { sources: [channelSource(0), { ...channelSource(0), message_id: id(100).toUpperCase() }] }, T.badSources],
      ["source with extra key", "save", { sources: [{ ...channelSource(0), extra: 1 }] }, T.badMessage],
      ["saved source with a channel", "forward", { sources: [{ ...savedSource(0), channel_id: id(1) }], targets: [channelTarget(0)] }, T.badMessage],
      ["no targets", "forward", { sources: sources(1), targets: [] }, T.badTargets],
      ["six targets", "forward", { sources: sources(1), targets: [0, 1, 2, 3, 4, 5].map(channelTarget) }, T.badTargets],
      ["repeated target", "forward", { sources: sources(1), targets: [channelTarget(0), channelTarget(0)] }, T.badTargets],
      ["55 copies", "forward", { sources: sources(11), targets: [0, 1, 2, 3, 4].map(channelTarget) }, T.badTargets],
      ["bad target", "forward", { sources: sources(1), targets: [{ kind: "saved" }] }, T.badTarget],
    ];
    for (const [name, kind, params, text] of cases) {
      expect(() => buildRelayRecord(kind as never, params, OP), name).toThrow(text);
    }
    expect(() => buildRelayRecord("note", { content: "x" }, "op-1")).toThrow(T.badOperation);
    // The limits themselves pass: 10 sources to 5 targets, saved sources in a forward.
    expect(() => buildRelayRecord("forward", { sources: [...sources(9), savedSource(0)], targets: [0, 1, 2, 3, 4].map(channelTarget) }, OP)).not.toThrow();
  });

  it("gives the same intent the same record until it settles", () => {
    const a = relayOperation("forward", { sources: sources(2), targets: [channelTarget(0), directTarget(0)] });
    // Key order does not change the intent.
    const b = relayOperation("forward", { targets: [channelTarget(0), directTarget(0)], sources: sources(2).map((s) => ({ message_id: s.message_id, channel_id: (s as { channel_id: string }).channel_id, kind: "channel" as const })) });
    expect(b).toBe(a);
    expect(Object.isFrozen((a as unknown as { sources: unknown[] }).sources[0])).toBe(true);
    expect(relayOperation("forward", { sources: sources(2), targets: [channelTarget(0)] }).operation_id).not.toBe(a.operation_id);
    TokenStore.write("tok-2");
    expect(relayOperation("forward", { sources: sources(2), targets: [channelTarget(0), directTarget(0)] })).not.toBe(a);
  });

  it("stops at 100 unsettled intents", () => {
    for (let i = 0; i < 100; i++) relayOperation("note", { content: `note ${i}` });
    expect(() => relayOperation("note", { content: "one more" })).toThrow(T.tooManyIntents);
    expect(relayOperation("note", { content: "note 5" }).kind).toBe("note");
  });
});

describe("relay receipts", () => {
  const forward = buildRelayRecord("forward", { sources: sources(2), targets: [channelTarget(0), directTarget(0)] }, OP) as RelayOperation;
  const result = (s: number, t: number, kind = t === 0 ? "channel" : "direct") => ({ source_index: s, target_index: t, kind, message_id: id(500 + s * 10 + t) });
  const full = [result(0, 0), result(0, 1), result(1, 0), result(1, 1)];
  const receipt = (results: unknown[], extra: Record<string, unknown> = {}) => ({ operation_id: OP, status: "committed", results, ...extra });

  it("checks the receipt alone and against its request", () => {
    expect(readRelayReceipt(receipt(full), OP, forward).results).toHaveLength(4);
    const cases: [string, unknown, string][] = [
      ["extra key", receipt(full, { at: 1 }), T.badReceipt],
      ["other operation", { ...receipt(full), operation_id: id(998) }, T.badReceipt],
      ["not committed", receipt(full, { status: "pending" }), T.badReceipt],
      ["no results", receipt([]), T.badReceipt],
      ["source index 20", receipt([{ ...result(0, 0), source_index: 20 }]), T.badReceipt],
      ["kind", receipt([{ ...result(0, 0), kind: "thread" }]), T.badReceipt],
      ["message id", receipt([{ ...result(0, 0), message_id: "m" }]), T.badReceipt],
      ["result extra key", receipt([{ ...result(0, 0), x: 1 }]), T.badReceipt],
      ["repeated pair", receipt([...full, result(1, 1)]), T.repeatedReceipt],
      ["index beyond the request", receipt([...full.slice(0, 3), result(2, 1)]), T.mismatchedReceipt],
      ["kind of another target", receipt([result(0, 0), result(0, 1, "channel"), result(1, 0), result(1, 1)]), T.mismatchedReceipt],
      ["three of four", receipt(full.slice(0, 3)), T.incompleteReceipt],
    ];
    for (const [name, value, text] of cases) expect(() => readRelayReceipt(value, OP, forward), name).toThrow(text);

    const save = buildRelayRecord("save", { sources: sources(1) }, OP);
    expect(() => readRelayReceipt(receipt([result(0, 0, "channel")]), OP, save)).toThrow(T.mismatchedReceipt);
    expect(readRelayReceipt(receipt([result(0, 0, "saved")]), OP, save).results[0].kind).toBe("saved");
  });

  it("refuses a forward receipt with 49 results for 50 copies", () => {
    const record = buildRelayRecord("forward", { sources: sources(10), targets: [0, 1, 2, 3, 4].map(channelTarget) }, OP);
    const results: ReturnType<typeof result>[] = [];
    for (let s = 0; s < 10; s++) for (let t = 0; t < 5; t++) results.push(result(s, t, "channel"));
    expect(readRelayReceipt(receipt(results), OP, record).results).toHaveLength(50);
    expect(() => readRelayReceipt(receipt(results.slice(1)), OP, record)).toThrow(T.incompleteReceipt);
  });
});

describe("relay submit and lookup", () => {
  const intent = () => relayOperation("forward", { sources: sources(2), targets: [channelTarget(0), directTarget(0)] });

  it("keeps the record on a 503 and on a lost answer, drops it on a 422", async () => {
    const record = intent();
    installFetch(() => json(503, { detail: "busy" }));
    await expect(submitRelayOperation(record)).rejects.toMatchObject({ name: "ApiError", status: 503, message: T.unavailable });
    expect(intent()).toBe(record);

    const server = idempotentServer();
    const fake = installFetch(server.handler);
    server.setFault("drop-after-commit");
    await expect(submitRelayOperation(record)).rejects.toMatchObject({ name: "NetworkError" });
    expect(intent()).toBe(record);
    server.setFault("none");
    // The repeat carries the same identifier, and the server applies it once.
    const receipt = await submitRelayOperation(record);
    expect(receipt.results).toHaveLength(4);
    expect(fake.calls.map((c) => JSON.parse(String(c.init.body)).operation_id)).toEqual([record.operation_id, record.operation_id]);
    expect(JSON.parse(String(fake.calls[0].init.body))).not.toHaveProperty("kind");
    expect(server.committed).toHaveLength(1);
    expect(intent()).not.toBe(record);

    const next = intent();
    installFetch(() => json(422, { detail: "no" }));
    const error = await submitRelayOperation(next).catch((e: unknown) => e);
    expect(isDefiniteRelayRejection(error)).toBe(true);
    expect(intent()).not.toBe(next);
  });

  it("answers null for an unknown operation and settles through a found receipt", async () => {
    const record = relayOperation("save", { sources: sources(3) });
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    expect(await lookupRelayReceipt(record.operation_id)).toBeNull();
    await submitRelayOperation(relayOperation("save", { sources: sources(3) }));
    const found = await lookupRelayReceipt(record.operation_id);
    expect(found?.results.map((r) => r.kind)).toEqual(["saved", "saved", "saved"]);
    expect(fake.calls.map((c) => new URL(c.url).pathname)).toEqual([
      `/api/message-operations/${record.operation_id}`,
      "/api/saved/copies",
      `/api/message-operations/${record.operation_id}`,
    ]);
    await expect(lookupRelayReceipt("x")).rejects.toThrow(T.badOperation);
  });

  it("tells the relay abort text and the body limits", async () => {
    const record = intent();
    installFetch(() => "hang");
    const running = submitRelayOperation(record);
    await Promise.resolve();
    TokenStore.write("tok-2");
    await expect(running).rejects.toMatchObject({ name: "AbortError", message: "Аккаунт изменился или действие отменено" });

    const fresh = intent();
    const cases: [Response, string][] = [
      [new Response("{}", { status: 201, headers: { "Content-Type": "application/json", "Content-Length": "70000" } }), T.tooLarge],
      [new Response("x".repeat(65_537), { status: 201 }), T.tooLarge],
      [new Response(null, { status: 201 }), T.empty],
    ];
    for (const [answer, text] of cases) {
      installFetch(() => answer);
      expect(await outcome(submitRelayOperation(fresh))).toMatchObject({ ok: false, message: text });
    }
    expect(isDefiniteRelayRejection(new ApiError("x", 500))).toBe(false);
    expect(isDefiniteRelayRejection(new ApiError("x", 429))).toBe(true);
  });
});
