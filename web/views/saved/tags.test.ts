import { describe, expect, it } from "vitest";
import { addTag, normalizeTag, parseTags, removeTag, tagsInUse, TagStore, tagsKey } from "./tags";

describe("saved-item tags", () => {
  it.each([
    ["##Игры ", "игры"],
    ["  #Рейд", "рейд"],
    ["###", null],
    ["x".repeat(26), "x".repeat(26)],
    ["x".repeat(27), null],
  ])("tag %j is kept as %j", (text, expected) => expect(normalizeTag(text)).toBe(expected));

  it("reads only well-formed entries", () => {
    const raw = JSON.stringify({ a: ["x", "x", "y"], b: "x", c: [1], ["k".repeat(101)]: ["x"], d: ["t".repeat(101)], e: [] });
    expect(parseTags(raw)).toEqual({ a: ["x", "y"], e: [] });
    for (const bad of ["[1]", "null", "{", '"text"']) expect(parseTags(bad)).toEqual({});
  });

  it("adds without duplicates, removes, and lists tags in locale order", () => {
    let tags = addTag({}, "a", "#Яблоко");
    tags = addTag(tags, "a", "яблоко");
    tags = addTag(tags, "b", "ёлка");
    tags = addTag(tags, "b", "арбуз");
    expect(tags).toEqual({ a: ["яблоко"], b: ["ёлка", "арбуз"] });
    expect(tagsInUse(tags, ["a", "b"])).toEqual(["арбуз", "ёлка", "яблоко"]);
    expect(tagsInUse(tags, ["a"])).toEqual(["яблоко"]);
    expect(removeTag(tags, "a", "яблоко")).toEqual({ b: ["ёлка", "арбуз"] });
  });

  it("is stored per account; a storage that refuses reports it", () => {
    const map = new Map<string, string>();
    const store = new TagStore("acc", () => ({ getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) }));
    expect(store.write({ x: ["a"] })).toBe(true);
    expect(map.get(tagsKey("acc"))).toBe('{"x":["a"]}');
    expect(store.read()).toEqual({ x: ["a"] });
    const full = new TagStore("acc", () => ({
      getItem: () => null,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    }));
    expect(full.write({ x: ["a"] })).toBe(false);
  });
});
