import { describe, expect, it } from "vitest";
import {
  checkUpdate,
  expectedPosition,
  floatingReactions,
  followerSync,
  labelDelay,
  pollDelay,
  ReactionGate,
  readRoomState,
  roomLabel,
  seekTarget,
  skipRead,
  videoFingerprint,
  watchableClips,
  ROOM_DATA_INVALID,
  type RoomState,
} from "./activity";
import { isRiffWave, PlayGate, readSoundboardSettings, SoundboardFilter, soundLevel, writeSoundboardSettings } from "./soundboard";

const FP = "ab".repeat(32);
const HOST = "u-host";
const watch = (over: Record<string, unknown> = {}) => ({ host: HOST, clip: "", fingerprint: FP, position: 10, playing: true, at: 100, revision: 3, ...over });
const state = (over: Record<string, unknown> = {}) => ({ now: 100, status: "", watch: watch(), reactions: [], ...over });

describe("room activity records", () => {
  it("reads a valid state and ignores one without now", () => {
    const s = readRoomState(state({ status: "Играем" }), 5)!;
    expect(s.watch?.revision).toBe(3);
    expect(s.receivedAt).toBe(5);
    expect(roomLabel(s)).toBe("Смотрим вместе");
    expect(roomLabel({ status: "Играем", watch: null })).toBe("Играем");
    expect(readRoomState({ status: "x", watch: null }, 0)).toBeNull();
  });

  it.each([
    ["not an object", [1]],
    ["extra key", state({ extra: 1 })],
    ["status over 60", state({ status: "x".repeat(61) })],
    ["now not finite", state({ now: "100" })],
    ["bad fingerprint", state({ watch: watch({ fingerprint: "ABC" }) })],
    ["negative position", state({ watch: watch({ position: -1 }) })],
    ["infinite at", state({ watch: watch({ at: Infinity }) })],
    ["playing not boolean", state({ watch: watch({ playing: 1 }) })],
    ["clip not an id", state({ watch: watch({ clip: "../x" }) })],
    ["watch extra key", state({ watch: { ...watch(), x: 1 } })],
    ["unknown reaction", state({ reactions: [{ id: "r1", emoji: "💩", at: 99 }] })],
    ["reaction without id", state({ reactions: [{ emoji: "🔥", at: 99 }] })],
  ])("refuses a state with %s", (_, body) => {
    expect(() => readRoomState(body, 0)).toThrow(ROOM_DATA_INVALID);
  });

  it.each([
    [{ kind: "status", text: "  Играем  " }, { kind: "status", text: "Играем" }],
    [{ kind: "status", text: "   " }, { kind: "status", text: "" }],
    [{ kind: "watch", clip: "", fingerprint: FP, position: -2, playing: true, revision: 0 }, { kind: "watch", clip: "", fingerprint: FP, position: 0, playing: true, revision: 0 }],
  ] as const)("checks the update %j", (update, sent) => {
    expect(checkUpdate(update as never)).toEqual(sent);
  });

  it.each([
    { kind: "status", text: "x".repeat(61) },
    { kind: "watch", clip: "", fingerprint: FP, position: NaN, playing: true, revision: 0 },
    { kind: "reaction", emoji: "💩", fingerprint: FP },
    { kind: "reaction", emoji: "🔥", fingerprint: "" },
  ])("refuses the update %j", (update) => {
    expect(() => checkUpdate(update as never)).toThrow();
  });
});

describe("read schedule", () => {
  it.each([
    [{ videoLoaded: true, eco: true, watching: true }, 1_400],
    [{ videoLoaded: false, eco: true, watching: true }, 30_000],
    [{ videoLoaded: false, eco: false, watching: true }, 5_000],
    [{ videoLoaded: false, eco: false, watching: false }, 10_000],
  ])("%j waits %i ms", (inputs, ms) => {
    expect(pollDelay(inputs)).toBe(ms);
  });

  it("skips hidden reads unless a video is watched; the label waits longer in eco", () => {
    expect([skipRead(true, false), skipRead(true, true), skipRead(false, false)]).toEqual([true, false, false]);
    expect([labelDelay(false), labelDelay(true)]).toEqual([20_000, 60_000]);
  });
});

describe("watch sync", () => {
  const s = (w: Record<string, unknown>, now = 100, receivedAt = 0): RoomState => readRoomState(state({ now, watch: watch(w) }), receivedAt)!;

  it("expects the position plus the server and local time passed while playing", () => {
    expect(expectedPosition(s({}, 102).watch!, s({}, 102), 1_500)).toBeCloseTo(13.5);
    expect(expectedPosition(s({ playing: false }, 102).watch!, s({ playing: false }, 102), 9_000)).toBe(10);
    // A server clock behind the position's time never moves it back.
    expect(expectedPosition(s({ at: 105 }, 100).watch!, s({ at: 105 }, 100), 0)).toBe(10);
  });

  it.each([
    ["1 s behind a playing host seeks", 9, {}, { seek: 10, play: true }],
    ["0.5 s behind stays", 9.5, {}, { seek: null, play: true }],
    ["0.8 s ahead seeks", 10.8, {}, { seek: 10, play: true }],
    ["a paused host pauses", 10, { playing: false }, { seek: null, play: false }],
    ["another file pauses", 3, { fingerprint: "cd".repeat(32) }, { seek: null, play: false }],
  ])("%s", (_, current, w, decision) => {
    expect(followerSync({ currentTime: current as number }, s(w as never), FP, 0)).toEqual(decision);
  });

  it("pauses with no watch or no file of its own", () => {
    expect(followerSync({ currentTime: 0 }, readRoomState(state({ watch: null }), 0), FP, 0)).toEqual({ seek: null, play: false });
    expect(followerSync({ currentTime: 0 }, s({}), null, 0)).toEqual({ seek: null, play: false });
  });

  it("seeks ten seconds within the video", () => {
    expect([seekTarget(4, -10, 60), seekTarget(55, 10, 60), seekTarget(20, 10, NaN)]).toEqual([0, 60, 30]);
  });
});

describe("reactions", () => {
  it("sends at most one per 900 ms", () => {
    const gate = new ReactionGate();
    expect([gate.take(1000), gate.take(1899), gate.take(1900)]).toEqual([true, false, true]);
  });

  it("floats those younger than 5 s at their places and times", () => {
    const s = readRoomState(state({ now: 100, reactions: [{ id: "a", emoji: "🔥", at: 94 }, { id: "b", emoji: "❤️", at: 99 }, { id: "c", emoji: "😮", at: 100 }, { id: "d", emoji: "👏", at: 96 }, { id: "e", emoji: "😂", at: 100 }] }), 0)!;
    expect(floatingReactions(s, 0)).toEqual([
      { id: "b", emoji: "❤️", left: 28, duration: 4 },
      { id: "c", emoji: "😮", left: 47, duration: 5 },
      { id: "d", emoji: "👏", left: 66, duration: 1 },
      { id: "e", emoji: "😂", left: 85, duration: 5 },
    ]);
    expect(floatingReactions(s, 4_600).map((r) => [r.id, r.duration])).toEqual([["c", 0.5], ["e", 0.5]]);
  });
});

describe("watch clips and fingerprint", () => {
  const clip = (id: string, size: number, media_type = "video/mp4") => ({ id, filename: id + ".mp4", size, media_type });

  it("offers the videos up to 20 MiB; a follower only the host's clip", () => {
    const messages = [{ attachments: [clip("a", 25 * 1024 * 1024), clip("b", 20 * 1024 * 1024), clip("c", 10, "image/png")] }, { attachments: [clip("d", 5, "video/webm")] }];
    expect(watchableClips(messages, null).map((c) => c.id)).toEqual(["b", "d"]);
    expect(watchableClips(messages, "d").map((c) => c.id)).toEqual(["d"]);
  });

  it("hashes the size and the three pieces", async () => {
    const bytes = new Uint8Array(200_000).map((_, i) => i % 251);
    const size = String(bytes.length);
    const half = Math.floor(bytes.length / 2);
    const joined = new Uint8Array([...new TextEncoder().encode(size), ...bytes.slice(0, 65_536), ...bytes.slice(half, half + 65_536), ...bytes.slice(bytes.length - 65_536)]);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", joined));
    const hex = [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
    expect(await videoFingerprint(new Blob([bytes]))).toBe(hex);
    // A small file: each piece is the whole or its half.
    const small = new Uint8Array([1, 2, 3, 4]);
    const d2 = new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8Array([0x34, 1, 2, 3, 4, 3, 4, 1, 2, 3, 4])));
    expect(await videoFingerprint(new Blob([small]))).toBe([...d2].map((b) => b.toString(16).padStart(2, "0")).join(""));
  });
});

export function wav(dataBytes = 16): Uint8Array {
  const out = new Uint8Array(44 + dataBytes);
  const v = new DataView(out.buffer);
  out.set(new TextEncoder().encode("RIFF"), 0);
  v.setUint32(4, out.length - 8, true);
  out.set(new TextEncoder().encode("WAVEfmt "), 8);
  return out;
}

describe("soundboard", () => {
  const CH = "c0000000-0000-4000-8000-000000000001";
  const SP = "50000000-0000-4000-8000-000000000001";
  const AS = "a0000000-0000-4000-8000-000000000001";
  const NOW = Date.parse("2026-12-19T12:00:00Z");
  const ev = (over: Record<string, unknown> = {}) => ({ channel_id: CH, space_id: SP, asset_id: AS, play_id: "p1", issued_at: new Date(NOW - 1000).toISOString(), ...over });

  it.each([
    ["another channel", ev({ channel_id: "c0000000-0000-4000-8000-000000000002" })],
    ["an upper-case asset id", ev({ asset_id: AS.toUpperCase() })],
    ["a short space id", ev({ space_id: "abc" })],
    ["issued 11 s ago", ev({ issued_at: new Date(NOW - 11_000).toISOString() })],
    ["an invalid time", ev({ issued_at: "gestern" })],
    ["no play id", ev({ play_id: 7 })],
  ])("drops a play from %s", (_, detail) => {
    expect(new SoundboardFilter().accept(detail, CH, NOW)).toBeNull();
  });

  it("plays each play id once and forgets the oldest after 128", () => {
    const f = new SoundboardFilter();
    expect(f.accept(ev(), CH, NOW)).toEqual({ spaceId: SP, assetId: AS, playId: "p1" });
    expect(f.accept(ev(), CH, NOW)).toBeNull();
    for (let i = 0; i < 128; i++) f.accept(ev({ play_id: "q" + i }), CH, NOW);
    expect(f.accept(ev(), CH, NOW)).not.toBeNull();
    expect(f.accept(ev({ play_id: "q127" }), CH, NOW)).toBeNull();
  });

  it.each([
    ["a proper WAVE", true, wav()],
    ["a RIFF/WEBP", false, (() => { const b = wav(); b.set(new TextEncoder().encode("WEBP"), 8); return b; })()],
    ["a header that claims more than there is", false, (() => { const b = wav(); new DataView(b.buffer).setUint32(4, 9_999, true); return b; })()],
    ["an MP3", false, new Uint8Array([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0])],
    ["eleven bytes", false, wav().slice(0, 11)],
    ["more than 2 MiB", false, (() => { const b = new Uint8Array(2 * 1024 * 1024 + 2); b.set(wav(), 0); new DataView(b.buffer).setUint32(4, b.length - 8, true); return b; })()],
  ] as const)("the RIFF/WAVE check of %s gives %s", (_, ok, bytes) => {
    expect(isRiffWave(bytes)).toBe(ok);
  });

  it("limits plays to one at a time and one per 3 s", () => {
    const g = new PlayGate();
    expect(g.take(0)).toBe(true);
    expect(g.take(5_000)).toBe(false);
    g.done();
    expect([g.take(5_000), (g.done(), g.take(7_999)), g.take(8_000)]).toEqual([true, false, true]);
  });

  it.each([
    [null, null, { volume: 0.5, enabled: true }],
    ["0.3", "false", { volume: 0.3, enabled: false }],
    ["7", "true", { volume: 1, enabled: true }],
    ["-1", "no", { volume: 0, enabled: true }],
    ["abc", null, { volume: 0.5, enabled: true }],
  ])("stored volume %j and enabled %j read as %j", (vol, on, expected) => {
    localStorage.clear();
    if (vol !== null) localStorage.setItem("zanvo.soundboard.volume.acc", vol);
    if (on !== null) localStorage.setItem("zanvo.soundboard.enabled.acc", on);
    expect(readSoundboardSettings("acc")).toEqual(expected);
    expect(readSoundboardSettings("other")).toEqual({ volume: 0.5, enabled: true });
  });

  it("writes the settings back clamped and plays at most at full level", () => {
    writeSoundboardSettings("acc", { volume: 3, enabled: false });
    expect(readSoundboardSettings("acc")).toEqual({ volume: 1, enabled: false });
    expect([soundLevel(0.5, 1.5), soundLevel(0.8, 2), soundLevel(0.5, 0)]).toEqual([0.75, 1, 0]);
  });
});
