import { describe, expect, it } from "vitest";
import { memoryStorage } from "../../net/testKit.ts";
import {
  BUILT_IN_STICKERS,
  builtInSticker,
  communityEmojiToken,
  fromUnifiedCode,
  insertEmoji,
  insertPickedText,
  isEmojiText,
  readRecentEmoji,
  recentsKey,
  rememberRecentEmoji,
  splitEmojiTokens,
  unifiedCode,
} from "./emoji.ts";
import { stickerPicture } from "./stickerArt.ts";

const SPACE = "1a2b3c4d-0000-4000-8000-00000000000a";
const ASSET = "5e6f7a8b-0000-4000-8000-00000000000b";

describe("isEmojiText", () => {
  it.each([
    ["😀", true],
    ["👍🏽", true],
    ["❤️", true],
    ["1️⃣", true],
    ["#⃣", true],
    ["*️⃣", true],
    ["🇷🇺", true],
    ["🇷", true],
    ["👨‍👩‍👧‍👦", true],
    ["🏳️‍🌈", true],
    ["😀".repeat(32), true],
    ["😀".repeat(33), false],
    ["", false],
    ["1", false],
    ["#", false],
    ["1\ufe0f", false],
    ["a😀", false],
    ["😀 ", false],
    ["\u200d", false],
    ["\ud83d", false],
    ["[e:x]", false],
  ])("%j → %s", (text, expected) => {
    expect(isEmojiText(text)).toBe(expected);
  });

  it("refuses what is not a string", () => {
    expect([null, 1, ["😀"]].map(isEmojiText)).toEqual([false, false, false]);
  });
});

describe("insertEmoji", () => {
  it.each([
    // text, emoji, start, end, max, new text, caret
    ["ab", "😀", 1, 1, 100, "a😀b", 3],
    ["ab", "😀", undefined, undefined, 100, "ab😀", 4],
    ["ab", "😀", -5, 0, 100, "😀ab", 2],
    ["ab", "😀", 1.9, 1.2, 100, "a😀b", 3],
    ["ab", "😀", 99, 99, 100, "ab😀", 4],
    ["ab", "😀", 0, 2, 100, "😀", 2],
    // the caret between the halves of a pair inserts after the pair
    ["x😀y", "👍", 2, 2, 100, "x😀👍y", 5],
    // a selection edge inside a pair grows to the whole pair
    ["x😀y😀z", "1️⃣", 2, 5, 100, "x1️⃣z", 4],
    ["ab", "🇷🇺", 1, 1, 100, "a🇷🇺b", 5],
    ["ab", "👨‍👩‍👧", 2, 2, 100, "ab👨‍👩‍👧", 10],
  ])("%j + %j at %s..%s", (text, emoji, start, end, max, result, caret) => {
    expect(insertEmoji(text, emoji, start, end, max)).toEqual({ text: result, caret });
  });

  it.each([
    ["a text at its largest length", "abcd", "😀", 1, 1, 4, 1],
    ["a result one unit too long", "abc", "😀", 3, 3, 4, 3],
    ["a non-emoji", "abc", "x", 0, 2, 100, 2],
    ["a lone surrogate", "abc", "\ud83d", 1, 1, 100, 1],
    ["a token (not an emoji)", "abc", `[e:${SPACE}:${ASSET}:party]`, 1, 1, 100, 1],
  ])("leaves the text alone for %s, the caret at the selection's end", (_case, text, emoji, start, end, max, caret) => {
    expect(insertEmoji(text, emoji, start, end, max)).toEqual({ text, caret });
  });

  it("the picker's insertion takes a community token as well, with the same length rule", () => {
    const token = `[e:${SPACE}:${ASSET}:party]`;
    expect(insertPickedText("ab", token, 1, 1, 100)).toEqual({ text: `a${token}b`, caret: 1 + token.length });
    expect(insertPickedText("ab", token, 1, 1, token.length + 1)).toEqual({ text: "ab", caret: 1 });
    expect(insertPickedText("ab", "[e:nope]", 1, 1, 100)).toEqual({ text: "ab", caret: 1 });
  });
});

describe("recent emoji", () => {
  const KEY = "zanvo:emoji-recents:v1:acc%2F1";

  it("keys by the encoded account, none for an overlong or empty one", () => {
    expect(recentsKey("acc/1")).toBe(KEY);
    expect(recentsKey("a".repeat(128))).toBe("zanvo:emoji-recents:v1:" + "a".repeat(128));
    expect(recentsKey("a".repeat(129))).toBeNull();
    expect(recentsKey("")).toBeNull();
    const storage = memoryStorage();
    rememberRecentEmoji(storage, "a".repeat(129), "😀");
    expect(storage.items.size).toBe(0);
    expect(readRecentEmoji(storage, "a".repeat(129))).toEqual([]);
  });

  it("puts the newest first, moves a repeat and keeps 24: the 25th drops the oldest", () => {
    const storage = memoryStorage();
    const many = Array.from({ length: 25 }, (_, i) => String.fromCodePoint(0x1f600 + i));
    for (const e of many) rememberRecentEmoji(storage, "acc/1", e);
    const list = readRecentEmoji(storage, "acc/1");
    expect(list).toHaveLength(24);
    expect(list[0]).toBe(many[24]);
    expect(list).not.toContain(many[0]);
    expect(rememberRecentEmoji(storage, "acc/1", many[10]!).slice(0, 2)).toEqual([many[10], many[24]]);
    expect(readRecentEmoji(storage, "acc/1").filter((e) => e === many[10])).toHaveLength(1);
    // another account sees none of it
    expect(readRecentEmoji(storage, "acc/2")).toEqual([]);
  });

  it.each([
    ["unparsable", "[\"😀\""],
    ["not an array", "{\"0\":\"😀\"}"],
    ["longer than 8,192 characters", JSON.stringify(["😀", "x".repeat(8200)])],
  ])("reads a stored text that is %s as none", (_case, stored) => {
    const storage = memoryStorage();
    storage.setItem(KEY, stored);
    expect(readRecentEmoji(storage, "acc/1")).toEqual([]);
  });

  it("keeps only valid emoji, once each, the first 24", () => {
    const storage = memoryStorage();
    const stored = ["😀", "x", 5, "😀", null, "👍", ...Array.from({ length: 30 }, (_, i) => String.fromCodePoint(0x1f400 + i))];
    storage.setItem(KEY, JSON.stringify(stored));
    const list = readRecentEmoji(storage, "acc/1");
    expect(list.slice(0, 3)).toEqual(["😀", "👍", "🐀"]);
    expect(list).toHaveLength(24);
  });

  it("ignores a storage that throws", () => {
    const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } };
    expect(readRecentEmoji(broken, "acc")).toEqual([]);
    expect(rememberRecentEmoji(broken, "acc", "😀")).toEqual(["😀"]);
  });

  it("hands the picker unified codes and reads them back", () => {
    expect(["👍🏽", "1️⃣", "🇷🇺", "❤️"].map(unifiedCode)).toEqual(["1f44d-1f3fd", "31-fe0f-20e3", "1f1f7-1f1fa", "2764-fe0f"]);
    expect(fromUnifiedCode("1f44d-1f3fd")).toBe("👍🏽");
    expect([fromUnifiedCode("61"), fromUnifiedCode("1F600"), fromUnifiedCode("110000"), fromUnifiedCode("")]).toEqual([null, null, null, null]);
  });
});

describe("community emoji tokens", () => {
  const token = `[e:${SPACE}:${ASSET}:party_1]`;

  it("writes an asset's token and refuses an asset that breaks the grammar", () => {
    expect(communityEmojiToken({ space_id: SPACE, id: ASSET, name: "party_1" })).toBe(token);
    expect(() => communityEmojiToken({ space_id: SPACE, id: ASSET, name: "Party" })).toThrow();
    expect(() => communityEmojiToken({ space_id: SPACE.toUpperCase(), id: ASSET, name: "party" })).toThrow();
  });

  it.each([
    ["a token between words", `a ${token} b`, ["a ", { space_id: SPACE, id: ASSET, name: "party_1" }, " b"]],
    ["two tokens back to back", token + token, [{ space_id: SPACE, id: ASSET, name: "party_1" }, { space_id: SPACE, id: ASSET, name: "party_1" }]],
    ["an upper-case hexadecimal id", `x[e:${SPACE.toUpperCase()}:${ASSET}:party]`, [`x[e:${SPACE.toUpperCase()}:${ASSET}:party]`]],
    ["a one-letter name", `[e:${SPACE}:${ASSET}:p]`, [`[e:${SPACE}:${ASSET}:p]`]],
    ["a 33-letter name", `[e:${SPACE}:${ASSET}:${"p".repeat(33)}]`, [`[e:${SPACE}:${ASSET}:${"p".repeat(33)}]`]],
    ["a 32-letter name", `[e:${SPACE}:${ASSET}:${"p".repeat(32)}]`, [{ space_id: SPACE, id: ASSET, name: "p".repeat(32) }]],
    ["an id one short", `[e:${SPACE.slice(1)}:${ASSET}:party]`, [`[e:${SPACE.slice(1)}:${ASSET}:party]`]],
    ["no closing bracket", `[e:${SPACE}:${ASSET}:party`, [`[e:${SPACE}:${ASSET}:party`]],
    ["plain text", "просто текст", ["просто текст"]],
  ])("%s", (_case, content, parts) => {
    expect(splitEmojiTokens(content)).toEqual(parts);
  });
});

describe("built-in stickers", () => {
  it("has the sixteen in order, each with its picture", () => {
    expect(BUILT_IN_STICKERS.map((s) => s.id)).toEqual([
      "openmoji-1f600", "openmoji-1f602", "openmoji-1f60d", "openmoji-1f60e", "openmoji-1f914", "openmoji-1f44d",
      "openmoji-1f44f", "openmoji-1f389", "openmoji-1f525", "openmoji-2764", "openmoji-1f680", "openmoji-1f3ae",
      "openmoji-1f431", "openmoji-1f436", "openmoji-1f31f", "openmoji-1f4a4",
    ]);
    for (const s of BUILT_IN_STICKERS) expect(stickerPicture(s.code), s.id).not.toBe("");
  });

  it("finds one by its identifier only", () => {
    expect(builtInSticker("openmoji-2764")?.name).toBe("Сердце");
    expect([builtInSticker("openmoji-0000"), builtInSticker(42), builtInSticker("OPENMOJI-2764")]).toEqual([null, null, null]);
  });
});
