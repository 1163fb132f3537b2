import { describe, expect, it, vi } from "vitest";
import { musicLevel, notesForStep, stepSeconds, Synth, TRACKS, frequency } from "./synth";
import { angleOf, clampAngle, createVoicePlacement, defaultAngle, positionOf } from "./spatial";
import type { ConferenceTrack } from "../../calls";

const snow = TRACKS[0]!;
const tuple = (n: ReturnType<typeof notesForStep>[number]) => [n.midi, n.multiplier, n.offset, +n.length.toFixed(4), n.peak, n.attack];

describe("notesForStep", () => {
  const step = stepSeconds(snow);
  it.each([
    // step 0: the chord, the bass, the melody's three voices; no odd-step note.
    [0, [[48, 1, 0, +(11 * step).toFixed(4), 0.073, 0.22], [55, 1, 0, +(11 * step).toFixed(4), 0.073, 0.22], [59, 1, 0, +(11 * step).toFixed(4), 0.073, 0.22], [64, 1, 0, +(11 * step).toFixed(4), 0.073, 0.22], [36, 1, 0, +(5 * step).toFixed(4), 0.112, 0.045], [76, 1, 0, 1.9, 0.095, 0.013], [76, 2.01, 0, 0.7, 0.021, 0.009], [76, 1, 0.32, 0.93, 0.018, 0.022]]],
    // step 1: a rest in the melody; odd step plays chord[1 + 1] + 12.
    [1, [[59 + 12, 1, 0, 0.8, 0.034, 0.02]]],
    // step 3: melody 83, odd step chord[1 + 0] + 12.
    [3, [[83, 1, 0, 1.9, 0.095, 0.013], [83, 2.01, 0, 0.7, 0.021, 0.009], [83, 1, 0.32, 0.93, 0.018, 0.022], [55 + 12, 1, 0, 0.8, 0.034, 0.02]]],
    // step 4: the bass again, no chord.
    [4, [[36, 1, 0, +(5 * step).toFixed(4), 0.112, 0.045]]],
  ])("step %i", (c, expected) => {
    expect(notesForStep(snow, c).map(tuple)).toEqual(expected);
  });

  it("raises the melody an octave only on a bar's first step in the second half of 64", () => {
    const melodyOf = (c: number) => notesForStep(snow, c).find((n) => n.peak === 0.095)?.midi;
    expect(melodyOf(0)).toBe(76);
    expect(melodyOf(32)).toBe(76 + 12);
    expect(melodyOf(40)).toBe(72 + 12);
    expect(melodyOf(35)).toBe(83); // inside the second half, not a bar's first step
    expect(melodyOf(64)).toBe(76); // the cycle starts again
    expect(notesForStep(snow, 32).filter((n) => n.peak === 0.073).map((n) => n.midi)).toEqual([48, 55, 59, 64]); // chords stay
  });

  it("uses the chord of the current bar, cycling over four", () => {
    expect(notesForStep(snow, 8).filter((n) => n.peak === 0.073).map((n) => n.midi)).toEqual([45, 52, 55, 60]);
    expect(notesForStep(snow, 24).filter((n) => n.peak === 0.073).map((n) => n.midi)).toEqual([43, 50, 53, 59]);
    expect(notesForStep(snow, 40).filter((n) => n.peak === 0.073).map((n) => n.midi)).toEqual([45, 52, 55, 60]);
    expect(stepSeconds(TRACKS[1]!)).toBeCloseTo(30 / 106);
    expect(frequency(69)).toBe(440);
    expect(frequency(81, 2.01)).toBeCloseTo(1768.8);
  });
});

describe("music level", () => {
  it.each([
    [0.5, false, true, 0.13],
    [0.5, false, false, 0.5],
    [0.5, true, true, 0],
    [0.27, false, false, 0.27],
    [1.7, false, false, 1],
    [Number.NaN, false, false, 0.27],
  ])("volume %f deafened %s other speaking %s -> %f", (volume, deafened, other, level) => {
    expect(musicLevel(volume, deafened, other)).toBeCloseTo(level, 6);
  });
});

/** Records what the synthesiser asks of the audio graph. */
class FakeParam {
  value = 0;
  events: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(["exp", v, t]);
  }
  setTargetAtTime(v: number, t: number, k: number) {
    this.events.push(["target", v, k]);
    this.value = v;
  }
}
class FakeNode {
  connect() {}
}
class FakeContext {
  state = "suspended";
  currentTime = 10;
  closed = false;
  gains: { gain: FakeParam }[] = [];
  oscillators: { frequency: FakeParam; start: number; stop: number }[] = [];
  panners: Record<string, unknown>[] = [];
  destination = new FakeNode();
  constructor(private readonly runs = true) {}
  async resume() {
    if (this.runs) this.state = "running";
  }
  async close() {
    this.closed = true;
  }
  createGain() {
    const g = Object.assign(new FakeNode(), { gain: new FakeParam() });
    this.gains.push(g);
    return g;
  }
  createOscillator() {
    const o = Object.assign(new FakeNode(), {
      frequency: new FakeParam(),
      start: -1,
      stop: -1,
    });
    const rec = o as unknown as { start: number | ((t: number) => void); stop: number | ((t: number) => void) };
    const record = { frequency: o.frequency, start: -1, stop: -1 };
    rec.start = (t: number) => void (record.start = t);
    rec.stop = (t: number) => void (record.stop = t);
    this.oscillators.push(record);
    return o;
  }
  createPanner() {
    const p = { panningModel: "equalpower", rolloffFactor: 1, positionX: new FakeParam(), positionY: new FakeParam(), positionZ: new FakeParam() };
    this.panners.push(p);
    return p;
  }
}

describe("Synth on a fake audio context", () => {
  const timers = () => {
    const ticks: (() => void)[] = [];
    return { ticks, setInterval: (fn: () => void) => ticks.push(fn), clearInterval: vi.fn() };
  };

  it("schedules 1.6 s ahead, ramps each note and changes level smoothly; stop closes", async () => {
    const ctx = new FakeContext();
    const t = timers();
    const synth = new Synth(snow, 0.27, { createContext: () => ctx as unknown as AudioContext, ...t });
    await synth.start();
    const master = ctx.gains[0]!;
    expect(master.gain.value).toBe(0.27);
    const step = stepSeconds(snow);
    const steps = Math.ceil((1.6 - 0.03) / step);
    const expected = Array.from({ length: steps }, (_, c) => notesForStep(snow, c).length).reduce((a, b) => a + b, 0);
    expect(ctx.oscillators).toHaveLength(expected);
    expect(Math.max(...ctx.oscillators.map((o) => o.start))).toBeLessThan(10 + 1.6 + 0.32);
    const first = ctx.gains[1]!.gain.events;
    expect(first[0]).toEqual(["set", 0.00001, 10.03]);
    expect(first[1]![1]).toBe(0.073);
    expect(first[1]![2]).toBeCloseTo(10.03 + 0.22);
    expect(first[2]![1]).toBe(0.00001);
    expect(ctx.oscillators[0]!.stop).toBeCloseTo(10.03 + 11 * step + 0.02);
    expect(ctx.oscillators[0]!.frequency.value).toBeCloseTo(frequency(48));

    // Fallen behind: the next tick starts again 0.03 s ahead of the clock.
    ctx.currentTime = 30;
    const before = ctx.oscillators.length;
    t.ticks[0]!();
    expect(Math.min(...ctx.oscillators.slice(before).map((o) => o.start))).toBeCloseTo(30.03);

    synth.setLevel(0.13);
    expect(master.gain.events.at(-1)).toEqual(["target", 0.13, 0.05]);
    synth.stop();
    expect(ctx.closed).toBe(true);
    expect(t.clearInterval).toHaveBeenCalled();
    expect(synth.playing).toBe(false);
  });

  it("fails the start when the context never runs, and closes it", async () => {
    const ctx = new FakeContext(false);
    const synth = new Synth(snow, 0.27, { createContext: () => ctx as unknown as AudioContext, ...timers() });
    await expect(synth.start()).rejects.toThrow();
    expect(ctx.closed).toBe(true);
    expect(synth.playing).toBe(false);
  });
});

describe("seats", () => {
  it.each([
    ["400", 150],
    ["-999", -150],
    ["12.5", 12.5],
    ["", null],
    ["abc", null],
  ])("stored angle %s -> %s", (stored, angle) => {
    const read = (name: string, fallback: string) => (name === "angle.u1" ? stored : fallback);
    expect(angleOf("u1", read)).toBe(angle ?? defaultAngle("u1"));
  });

  it.each([
    // h over the characters as a signed 32-bit integer; odd -> right, even -> left.
    ["a", 97, 25 + (97 % 48)],
    ["ab", 97 * 31 + 98, 25 + ((97 * 31 + 98) % 48)],
    ["b", 98, -(25 + (98 % 48))],
    ["", 0, -25],
  ])("default angle of %j", (identity, _h, angle) => {
    expect(defaultAngle(identity)).toBe(angle);
  });

  it("keeps the hash in 32 bits for long identities and stays within 25..72", () => {
    for (const id of ["6f1c2e1a-0000-4000-8000-000000000001", "x".repeat(200)]) {
      const a = Math.abs(defaultAngle(id));
      expect(a).toBeGreaterThanOrEqual(25);
      expect(a).toBeLessThanOrEqual(72);
    }
    expect(clampAngle(151)).toBe(150);
  });

  it.each([
    [0, 0, -1],
    [90, 1, 0],
    [-90, -1, 0],
    [150, 0.5, Math.cos((30 * Math.PI) / 180)],
  ])("position of %i degrees", (angle, x, z) => {
    const p = positionOf(angle);
    expect(p.x).toBeCloseTo(x);
    expect(p.y).toBe(0);
    expect(p.z).toBeCloseTo(z);
  });
});

describe("voice placement", () => {
  it("inserts an HRTF panner while spatial sound is on, follows the seat and removes it when off", () => {
    const store = new Map<string, string>([["spatial", "1"], ["angle.u1", "90"]]);
    const read = (name: string, fallback: string) => store.get(name) ?? fallback;
    const events = new EventTarget();
    const plugins: AudioNode[][] = [];
    const track = { setAudioPlugins: (n: AudioNode[]) => plugins.push(n) } as unknown as ConferenceTrack;
    const ctx = new FakeContext();
    const reapply = vi.fn();
    const release = createVoicePlacement(events, read)(track, "u1", ctx as unknown as AudioContext, reapply);
    expect(plugins).toHaveLength(1);
    const panner = ctx.panners[0] as { panningModel: string; rolloffFactor: number; positionX: FakeParam; positionZ: FakeParam };
    expect([panner.panningModel, panner.rolloffFactor]).toEqual(["HRTF", 0]);
    expect(panner.positionX.value).toBeCloseTo(1);
    expect(panner.positionX.events[0]![2]).toBe(0.03);

    store.set("angle.u1", "400");
    events.dispatchEvent(new Event("zv:studio"));
    expect(panner.positionX.value).toBeCloseTo(0.5);
    expect(ctx.panners).toHaveLength(1);

    store.set("spatial", "0");
    events.dispatchEvent(new Event("zv:studio"));
    expect(plugins.at(-1)).toEqual([]);
    store.set("spatial", "1");
    events.dispatchEvent(new Event("zv:studio"));
    expect(plugins.at(-1)).toHaveLength(1);
    release();
    expect(plugins.at(-1)).toEqual([]);
    const count = plugins.length;
    events.dispatchEvent(new Event("zv:studio"));
    expect(plugins).toHaveLength(count);
  });

  it("does nothing where the audio engine has no panners or the track takes no plug-ins", () => {
    const read = () => "1";
    const noPanner = { currentTime: 0 } as unknown as AudioContext;
    const plugins = vi.fn();
    createVoicePlacement(new EventTarget(), read)({ setAudioPlugins: plugins } as unknown as ConferenceTrack, "u", noPanner, () => {})();
    expect(plugins).not.toHaveBeenCalled();
    const ctx = new FakeContext();
    expect(() => createVoicePlacement(new EventTarget(), read)({} as ConferenceTrack, "u", ctx as unknown as AudioContext, () => {})()).not.toThrow();
    expect(ctx.panners).toHaveLength(0);
  });
});
