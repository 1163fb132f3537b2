import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../testKit.ts";
import { TokenStore } from "../tokens.ts";
import {
  buildPackCreate,
  buildPackInstall,
  checkPackOperation,
  findPendingPackOperation,
  forgetPackOperation,
  INVALID_PACK_DATA,
  PACK_OUTCOME_UNKNOWN,
  pendingPackInstalls,
  submitPackOperation,
} from "./pack.ts";
import { idempotentServer } from "./testServer.ts";

const STICKER = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
const SHARE = "6f7a8b9c-0d1e-4f2a-9b3c-4d5e6f7a8b9c";
const PACK = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
const receiptFor = (operationId: string, kind = "create") => ({ operation_id: operationId, kind, status: "committed", pack_id: PACK });

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("pack operations", () => {
  it("builds records by the title and sticker rules", () => {
    const record = buildPackCreate("  Коты  ", [STICKER]);
    expect(record.payload).toEqual({ operation_id: record.operationId, title: "Коты", sticker_ids: [STICKER] });
    expect(buildPackInstall(SHARE).path).toBe(`/sticker-pack-shares/${SHARE}/install`);
    expect(() => buildPackCreate("😀".repeat(64), [])).not.toThrow();
    const bad: [string, () => unknown][] = [
      ["blank title", () => buildPackCreate("   ", [STICKER])],
      ["65 code points", () => buildPackCreate("😀".repeat(65), [])],
      ["control character", () => buildPackCreate("a\u007fb", [])],
      ["repeated sticker", () => buildPackCreate("a", [STICKER, STICKER.toUpperCase()])],
      ["51 stickers", () => buildPackCreate("a", Array.from({ length: 51 }, () => crypto.randomUUID()))],
      ["share id", () => buildPackInstall("../x")],
    ];
    for (const [name, build] of bad) expect(build, name).toThrow(INVALID_PACK_DATA);
  });

  it("drops a first attempt refused with 409, but not a repeat of an unconfirmed record", async () => {
    installFetch(() => json(409, { detail: "conflict" }));
    const first = buildPackCreate("Коты", [STICKER]);
    await expect(submitPackOperation(first)).rejects.toMatchObject({ name: "ApiError", status: 409 });
    expect(findPendingPackOperation("create")).toBeNull();

    const lost = buildPackCreate("Коты", [STICKER]);
    installFetch(() => json(503, { detail: "busy" }));
    await expect(submitPackOperation(lost)).rejects.toMatchObject({ name: "PackOutcomeUnknown", message: PACK_OUTCOME_UNKNOWN });
    installFetch(() => json(409, { detail: "conflict" }));
    await expect(submitPackOperation(lost)).rejects.toMatchObject({ name: "PackOutcomeUnknown", operation: lost });
    expect(findPendingPackOperation("create")).toBe(lost);
  });

  it("checks by lookup, posts the same record again after a 404 and remembers the receipt", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    server.setFault("drop-before-commit");
    const record = buildPackInstall(SHARE);
    await expect(submitPackOperation(record)).rejects.toThrow(PACK_OUTCOME_UNKNOWN);
    expect(pendingPackInstalls()).toEqual([{ operationId: record.operationId, shareId: SHARE }]);
    expect(findPendingPackOperation("install", SHARE)).toBe(record);
    expect(findPendingPackOperation("install", PACK)).toBeNull();
    server.setFault("none");
    const receipt = await checkPackOperation(record);
    expect(receipt).toMatchObject({ operation_id: record.operationId, kind: "install", status: "committed" });
    expect(server.requests).toEqual([
      `POST /sticker-pack-shares/${SHARE}/install`,
      `GET /sticker-pack-operations/${record.operationId}`,
      `POST /sticker-pack-shares/${SHARE}/install`,
    ]);
    expect(fake.calls[0].init.body).toBe(fake.calls[2].init.body);
    expect(await checkPackOperation(record)).toBe(receipt);
    expect(await submitPackOperation(record)).toBe(receipt);
    expect(fake.calls).toHaveLength(3);
    forgetPackOperation(record);
    expect(pendingPackInstalls()).toEqual([]);
  });

  it("takes only a receipt of the same operation and kind, and dies with the account", async () => {
    const record = buildPackCreate("Коты", []);
    installFetch(() => json(201, receiptFor(record.operationId, "install")));
    await expect(submitPackOperation(record)).rejects.toThrow(PACK_OUTCOME_UNKNOWN);
    installFetch(() => json(201, receiptFor(record.operationId)));
    expect((await submitPackOperation(record)).pack_id).toBe(PACK);
    await expect(submitPackOperation({ ...record })).rejects.toThrow(INVALID_PACK_DATA);
    TokenStore.write("tok-2");
    expect(findPendingPackOperation("create")).toBeNull();
    await expect(checkPackOperation(record)).rejects.toMatchObject({ name: "AbortError", message: "Действие отменено" });
  });

  it("holds at most 100 records", async () => {
    installFetch(() => json(503, { detail: "busy" }));
    for (let i = 0; i < 100; i++) await submitPackOperation(buildPackCreate(`p${i}`, [])).catch(() => {});
    const fake = installFetch(() => json(201, {}));
    await expect(submitPackOperation(buildPackCreate("one more", []))).rejects.toThrow(INVALID_PACK_DATA);
    expect(fake.calls).toHaveLength(0);
  });
});
