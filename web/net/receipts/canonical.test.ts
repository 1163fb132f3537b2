import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { canonicalJson, sha256Hex } from "./canonical.ts";

const nodeSha = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

describe("canonical JSON", () => {
  it("sorts keys at every level and writes no spaces", () => {
    const cases: [unknown, string][] = [
      [{ b: 1, a: [true, null, { d: "x", c: -0.5 }] }, '{"a":[true,null,{"c":-0.5,"d":"x"}],"b":1}'],
      // Code-unit order: upper case, then "_", then lower case; "é" (U+00E9) after all ASCII.
      [{ a: 1, B: 2, _: 3, é: 4, "10": 5, "9": 6 }, '{"10":5,"9":6,"B":2,"_":3,"a":1,"é":4}'],
      [{ s: 'кв"\n\u2028' }, '{"s":"кв\\"\\n\u2028"}'],
      [[], "[]"],
      [{}, "{}"],
    ];
    for (const [value, text] of cases) expect(canonicalJson(value)).toBe(text);
  });

  it("sorts by locale comparison when asked", () => {
    expect(canonicalJson({ b: 1, B: 2, a: 3 }, "locale")).toBe('{"a":3,"b":1,"B":2}');
    expect(canonicalJson({ b: 1, B: 2, a: 3 })).toBe('{"B":2,"a":3,"b":1}');
  });

  it("refuses values JSON would drop or change", () => {
    for (const value of [{ a: undefined }, [NaN], { d: new Date(0) }, () => 1, { n: Infinity }, { m: new Map() }]) {
      expect(() => canonicalJson(value)).toThrow(TypeError);
    }
  });
});

describe("SHA-256", () => {
  it("matches an independent implementation, across block boundaries and in UTF-8", () => {
    const texts = [
      "",
      "abc",
      "a".repeat(55),
      "a".repeat(56),
      "a".repeat(64),
      "a".repeat(119),
      "x".repeat(1000),
      "Отложенное сообщение 😀",
      '{"kind":"create","path":"/scheduled-messages","payload":{"due_at":"2027-01-01T00:00:00.000Z"}}',
    ];
    for (const text of texts) expect(sha256Hex(text), text.slice(0, 20)).toBe(nodeSha(text));
  });

  it("gives the well-known digests", () => {
    expect(sha256Hex("")).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    expect(sha256Hex("abc")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
});
