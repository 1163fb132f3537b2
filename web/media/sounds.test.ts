import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { expandTones, SOUND_THEMES, type SoundName } from "./sounds";

type Sounds = typeof import("./sounds");

const offsets = (name: SoundName, theme: Parameters<typeof expandTones>[1]) =>
  expandTones(name, theme).map((p) => p.offset);

describe("tone expansion", () => {
  it("classic plays the base tones unchanged", () => {
    expect(expandTones("share-start", "classic")).toEqual([
      { frequency: 440, offset: 0, duration: 0.08, gain: 0.045 },
      { frequency: 659.25, offset: 0.07, duration: 0.09, gain: 0.05 },
      { frequency: 880, offset: 0.14, duration: 0.16, gain: 0.045 },
    ]);
  });

  it.each([
    // theme, partials of a two-tone sound, partials of the three-tone share-start
    ["bells", 9, 13],
    ["crystal", 8, 12],
    ["zanvo", 5, 7],
    ["glass", 4, 6],
    ["classic", 2, 3],
  ] as const)("%s expands to its partial count", (theme, two, three) => {
    expect(expandTones("message", theme)).toHaveLength(two);
    expect(expandTones("share-start", theme)).toHaveLength(three);
  });

  it("bells: four ringing partials per tone and a fifth on the first tone only", () => {
    const p = expandTones("connect", "bells");
    const [f0, o1] = [523.25, 0.09 * 1.13];
    expect(p.map((x) => x.frequency)).toEqual(
      [f0, f0 * 2.01, f0 * 2.76, f0 * 4.07, f0 * 1.5, 783.99, 783.99 * 2.01, 783.99 * 2.76, 783.99 * 4.07].map((f) =>
        expect.closeTo(f, 6),
      ),
    );
    expect(p[4]).toEqual({
      frequency: expect.closeTo(f0 * 1.5, 6),
      offset: expect.closeTo(0.052, 9),
      duration: 0.23,
      gain: expect.closeTo(0.07 * 0.26, 9),
    });
    expect(p.slice(5).map((x) => x.offset)).toEqual([0, 1, 2, 3].map((k) => expect.closeTo(o1 + 0.004 * k, 9)));
    expect(p.slice(0, 4).map((x) => x.duration)).toEqual([0, 1, 2, 3].map((k) => expect.closeTo(0.44 / (1 + 0.53 * k), 9)));
    expect(p.slice(5).map((x) => x.gain)).toEqual([0.74, 0.22, 0.11, 0.08].map((g) => expect.closeTo(0.06 * g, 9)));
  });

  it("crystal rings an octave lower, slower, with no extra partial", () => {
    const p = expandTones("connect", "crystal");
    expect(p[0].frequency).toBeCloseTo(523.25 * 0.5, 6);
    expect(p[0].duration).toBeCloseTo(0.81, 9);
    expect(p[4].offset).toBeCloseTo(0.09 * 1.55, 9);
  });

  it("zanvo adds a sub-octave to the first tone; glass never does", () => {
    const zanvo = expandTones("disconnect", "zanvo");
    const f = 659.25 * 0.75;
    expect(zanvo.slice(0, 3)).toEqual([
      { frequency: expect.closeTo(f, 6), offset: 0, duration: expect.closeTo(0.12 * 1.75, 9), gain: expect.closeTo(0.055 * 0.76, 9) },
      { frequency: expect.closeTo(f * 1.5, 6), offset: 0.018, duration: expect.closeTo(0.12 * 1.18, 9), gain: expect.closeTo(0.055 * 0.14, 9) },
      { frequency: expect.closeTo(f / 2, 6), offset: 0, duration: 0.31, gain: expect.closeTo(0.055 * 0.23, 9) },
    ]);
    expect(zanvo[3].offset).toBeCloseTo(0.09 * 1.28, 9);

    const glass = expandTones("disconnect", "glass");
    const g = 659.25 * 1.12;
    expect(glass.map((x) => x.frequency)).toEqual(
      [g, g * 2.01, 392 * 1.12, 392 * 1.12 * 2.01].map((x) => expect.closeTo(x, 6)),
    );
    expect(offsets("disconnect", "glass")).toEqual([0, 0.018, 0.09 * 0.88, 0.09 * 0.88 + 0.018].map((x) => expect.closeTo(x, 9)));
    expect(glass[0].duration).toBeCloseTo(0.12 * 1.3, 9);
    expect(glass[1]).toMatchObject({ duration: expect.closeTo(0.12 * 1.65, 9), gain: expect.closeTo(0.055 * 0.27, 9) });
  });

  it("lists the themes in the settings order", () => {
    expect(SOUND_THEMES.map((t) => t.id)).toEqual(["auto", "bells", "crystal", "zanvo", "glass", "classic", "mute"]);
    expect(SOUND_THEMES[4].label).toBe("Кристалл");
  });
});

// A fake Web Audio graph that records what a sound schedules.
interface Scheduled {
  frequency: number;
  type: string;
  start: number;
  stop: number;
  gain: [string, number, number][];
  wired: boolean;
}

let played: Scheduled[] = [];
let contexts: { options: unknown; resumed: number }[] = [];

class FakeAudioContext {
  currentTime = 5;
  destination = { kind: "destination" };
  record: { options: unknown; resumed: number };
  constructor(options: unknown) {
    this.record = { options, resumed: 0 };
    contexts.push(this.record);
  }
  resume() {
    this.record.resumed++;
    return Promise.resolve();
  }
  createOscillator() {
    const s: Scheduled = { frequency: 0, type: "", start: NaN, stop: NaN, gain: [], wired: false };
    played.push(s);
    return {
      set type(v: string) {
        s.type = v;
      },
      frequency: {
        set value(v: number) {
          s.frequency = v;
        },
      },
      connect: (node: { events: Scheduled["gain"]; wired: () => boolean }) => {
        s.gain = node.events;
        Object.defineProperty(s, "wired", { get: node.wired, enumerable: true });
      },
      start: (t: number) => (s.start = t),
      stop: (t: number) => (s.stop = t),
    };
  }
  createGain() {
    const events: Scheduled["gain"] = [];
    let wired = false;
    return {
      events,
      wired: () => wired,
      gain: {
        setValueAtTime: (v: number, t: number) => events.push(["set", v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => events.push(["ramp", v, t]),
      },
      connect: (dest: unknown) => {
        wired = dest === this.destination;
      },
    };
  }
}

describe("playSound", () => {
  let sounds: Sounds;

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 6, 1, 12));
    localStorage.clear();
    played = [];
    contexts = [];
    vi.stubGlobal("AudioContext", FakeAudioContext);
    // each test gets a fresh module, so a fresh shared context
    vi.resetModules();
    sounds = await import("./sounds");
  });

  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("schedules each partial with its envelope on one shared interactive context", () => {
    localStorage.setItem("zv.studio.sound", "classic");
    sounds.playSound("share-start", 0.5);
    sounds.playSound("message");
    expect(contexts).toEqual([{ options: { latencyHint: "interactive" }, resumed: 2 }]);
    expect(played).toHaveLength(5);
    expect(played.every((p) => p.type === "sine" && p.wired)).toBe(true);
    expect(played.slice(0, 3).map((p) => p.start)).toEqual([5, 5.07, 5.14].map((t) => expect.closeTo(t, 9)));
    expect(played[1]).toEqual({
      frequency: 659.25,
      type: "sine",
      start: 5.07,
      stop: expect.closeTo(5.07 + 0.09 + 0.02, 9),
      gain: [
        ["set", 0.0001, 5.07],
        ["ramp", expect.closeTo(0.025, 9), expect.closeTo(5.082, 9)],
        ["ramp", 0.0001, expect.closeTo(5.16, 9)],
      ],
      wired: true,
    });
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("volume %s plays nothing", (volume) => {
    sounds.playSound("message", volume);
    expect(played).toEqual([]);
  });

  it("a volume above 1 plays at full level, a tiny one never ramps to zero", () => {
    localStorage.setItem("zv.studio.sound", "classic");
    sounds.playSound("message", 7);
    expect(played[0].gain[1][1]).toBeCloseTo(0.055, 9);
    sounds.playSound("message", 1e-9);
    expect(played[2].gain[1][1]).toBe(0.0001);
  });

  it.each(["inherit", "bells", "crystal", "mute"])("the theme mute silences override %s", (override) => {
    localStorage.setItem("zv.studio.sound", "mute");
    sounds.playSound("connect", 1, override);
    expect(played).toEqual([]);
  });

  it("the override mute silences any theme", () => {
    localStorage.setItem("zv.studio.sound", "classic");
    sounds.playSound("connect", 1, "mute");
    expect(played).toEqual([]);
  });

  it.each([
    // stored theme, override, partial count of "connect"
    ["classic", "bells", 9],
    ["classic", "crystal", 8],
    ["glass", "inherit", 4],
    ["glass", "something", 4],
    ["bogus", "inherit", 5],
  ])("theme %s with override %s plays %i partials", (theme, override, count) => {
    localStorage.setItem("zv.studio.sound", theme);
    sounds.playSound("connect", 1, override);
    expect(played).toHaveLength(count);
  });

  it.each([
    // date, stored season theme, sounds like
    [new Date(2026, 11, 20, 12), null, "bells"],
    [new Date(2027, 0, 14, 12), null, "bells"],
    [new Date(2027, 0, 15, 12), null, "zanvo"],
    [new Date(2026, 6, 1, 12), "berry", "bells"],
    [new Date(2026, 11, 20, 12), "off", "zanvo"],
  ] as const)("auto on %s with season %s sounds like %s", (date, season, like) => {
    vi.setSystemTime(date);
    if (season) localStorage.setItem("zv.winter", season);
    sounds.playSound("member-join");
    expect(played.map((p) => p.frequency)).toEqual(expandTones("member-join", like).map((p) => p.frequency));
  });

  it("stays silent when audio cannot start, and tries again later", () => {
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("no audio device");
        }
      },
    );
    expect(() => sounds.playSound("message")).not.toThrow();
    expect(() => sounds.unlockSounds()).not.toThrow();
    vi.stubGlobal("AudioContext", undefined);
    expect(() => sounds.playSound("message")).not.toThrow();
    vi.stubGlobal("AudioContext", FakeAudioContext);
    sounds.playSound("message");
    expect(played).toHaveLength(5);
  });

  it("a refused resume stays silent; unlock creates and resumes the shared context", async () => {
    const rejected = vi.fn();
    window.addEventListener("unhandledrejection", rejected);
    vi.spyOn(FakeAudioContext.prototype, "resume").mockImplementation(() => Promise.reject(new Error("blocked")));
    sounds.unlockSounds();
    sounds.unlockSounds();
    await Promise.resolve();
    expect(contexts).toHaveLength(1);
    expect(FakeAudioContext.prototype.resume).toHaveBeenCalledTimes(2);
    window.removeEventListener("unhandledrejection", rejected);
    expect(rejected).not.toHaveBeenCalled();
  });

  it("an unknown name from a caller plays nothing", () => {
    sounds.playSound("beep" as SoundName);
    expect(played).toEqual([]);
  });
});
