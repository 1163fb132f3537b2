import { describe, expect, it } from "vitest";
import { DEFAULT_PREFERENCES, loadPreferences, parsePreferences, preferencesStorageKey, savePreferences } from "./preferences.ts";
import { memoryStorage, USER, uuid } from "./testing.ts";

const SPACE_KEY = "space:" + uuid(1);
const CHANNEL_KEY = "channel:" + uuid(2);

describe("reading the stored preferences", () => {
  it.each([
    ["nothing stored", null, {}],
    ["not JSON", "{desktop:", {}],
    ["an array", "[true]", {}],
    ["null", "null", {}],
    ["flags that are not booleans", '{"desktop":"false","messages":0,"voice":null,"previews":"yes"}', {}],
    ["flags that are booleans", '{"desktop":false,"messages":false,"voice":false,"previews":true}', { desktop: false, messages: false, voice: false, previews: true }],
    ["a volume above 1", '{"volume":2.5}', { volume: 1 }],
    ["a negative volume", '{"volume":-0.2}', { volume: 0 }],
    ["a volume as text", '{"volume":"0.3"}', {}],
    ["an infinite volume", '{"volume":1e400}', {}],
    ["a fine volume", '{"volume":0.25}', { volume: 0.25 }],
    ["scopes that are not an object", '{"scopes":["space"]}', {}],
    [
      "scopes with bad keys and levels",
      JSON.stringify({
        scopes: { [SPACE_KEY]: "muted", [CHANNEL_KEY]: "mentions", ["thread:" + uuid(3)]: "muted", "space:short": "all", ["channel:" + uuid(4)]: "loud", [CHANNEL_KEY + "x"]: "all" },
      }),
      { scopes: { [SPACE_KEY]: "muted", [CHANNEL_KEY]: "mentions" } },
    ],
  ] as [string, string | null, object][])("%s", (_name, text, expected) => {
    expect(parsePreferences(text)).toEqual({ ...DEFAULT_PREFERENCES, ...expected });
  });

  it("considers only the first 1,000 scope entries, bad ones included", () => {
    const scopes: Record<string, string> = { "space:bad": "all" };
    for (let i = 1; i <= 1000; i++) scopes["channel:" + uuid(i)] = "muted";
    const read = parsePreferences(JSON.stringify({ scopes }));
    expect(Object.keys(read.scopes)).toHaveLength(999);
    expect(read.scopes["channel:" + uuid(999)]).toBe("muted");
    expect(read.scopes["channel:" + uuid(1000)]).toBeUndefined();
  });

  it("stores the whole record under the user's key, and ignores a storage that fails", () => {
    const storage = memoryStorage();
    const record = { ...DEFAULT_PREFERENCES, volume: 0.4, scopes: { [SPACE_KEY]: "muted" as const } };
    savePreferences(storage, USER, record);
    expect(JSON.parse(storage.getItem("zanvo.notifications." + USER)!)).toEqual(record);
    expect(preferencesStorageKey(USER)).toBe("zanvo.notifications." + USER);
    expect(loadPreferences(storage, USER)).toEqual(record);

    const broken = Object.assign(memoryStorage(), {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    });
    expect(() => savePreferences(broken, USER, record)).not.toThrow();
    expect(loadPreferences(broken, USER)).toEqual(DEFAULT_PREFERENCES);
  });
});
