import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { PeopleApi, PICTURE_NOT_CONFIRMED, reportReason } from "./api";

const ID = "0b9c2f4e-1111-4a5b-8c6d-000000000002";
let fake: FakeFetch;
let answer: () => Response;

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  answer = () => new Response(null, { status: 204 });
  fake = installFetch(() => answer());
});
afterEach(() => vi.unstubAllGlobals());

describe("the report length rule", () => {
  it.each([
    ["abcd", null],
    ["  abcd  ", null],
    ["abcde", "abcde"],
    ["  жалоба \n", "жалоба"],
    ["ж".repeat(1_000), "ж".repeat(1_000)],
    ["ж".repeat(1_001), null],
  ])("%j -> %j", (text, reason) => {
    expect(reportReason(text)).toBe(reason);
  });
});

describe("the people calls", () => {
  it.each([
    ["block", () => PeopleApi.setBlocked("../admin", true)],
    ["timeout", () => PeopleApi.timeout("space", ID, 10)],
    ["timeout of an unknown length", () => PeopleApi.timeout(ID, ID, 5)],
    ["report", () => PeopleApi.report(ID, "not-a-message", "спам спам")],
  ])("a bad %s is refused before any request", async (_, call) => {
    await expect(call()).rejects.toThrow(TypeError);
    expect(fake.calls).toHaveLength(0);
  });

  it("keeps the chosen mode with the server's answer", async () => {
    answer = () => json(200, { status: "online", custom_status: "работаю" });
    expect(await PeopleApi.setPresence("invisible", " работаю ")).toMatchObject({ status: "online", mode: "invisible", custom_status: "работаю" });
    expect(fake.calls[0].init.method).toBe("PATCH");
    expect(fake.calls[0].init.body).toBe(JSON.stringify({ mode: "invisible", custom_status: "работаю" }));
  });

  it.each([
    [{ id: "avatar_1a2b" }, "avatar_1a2b"],
    [{ id: "../x" }, PICTURE_NOT_CONFIRMED],
    [{ id: "" }, PICTURE_NOT_CONFIRMED],
    [{}, PICTURE_NOT_CONFIRMED],
  ])("an uploaded picture answered %j", async (body, expected) => {
    answer = () => json(200, body);
    const file = new Blob([new Uint8Array([1])], { type: "image/png" });
    const result = PeopleApi.uploadPicture("avatar", file);
    if (expected === PICTURE_NOT_CONFIRMED) await expect(result).rejects.toThrow(PICTURE_NOT_CONFIRMED);
    else expect(await result).toBe(expected);
    expect(new URL(fake.calls[0].url).pathname).toBe("/api/profiles/assets/avatar");
    expect(new Headers(fake.calls[0].init.headers).get("Content-Type")).toBe("image/png");
  });
});
