import { describe, expect, it } from "vitest";
import { collectSample } from "./metrics.ts";
import { BusyToggleLock } from "./busy.ts";
import { CONNECTION_QUALITY_LABELS, readStoredAudioSettings, STORAGE_KEYS } from "./settings.ts";

function storageWith(values: Record<string, string>): Storage {
  const map = new Map(Object.entries(values));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) } as Storage;
}

describe("stored audio settings", () => {
  it.each([
    ["nothing stored", {}, { inputGain: 1, outputGain: 1, inputMode: "voice-activity", pushToTalkKey: "Space", inputId: "" }],
    ["gains clamped", { [STORAGE_KEYS.inputGain]: "5", [STORAGE_KEYS.outputGain]: "-1" }, { inputGain: 2, outputGain: 0 }],
    ["blank and non-finite gains", { [STORAGE_KEYS.inputGain]: "  ", [STORAGE_KEYS.outputGain]: "Infinity" }, { inputGain: 1, outputGain: 1 }],
    ["decimal gain", { [STORAGE_KEYS.inputGain]: "0.25" }, { inputGain: 0.25 }],
    ["text gain", { [STORAGE_KEYS.inputGain]: "loud" }, { inputGain: 1 }],
    ["push-to-talk", { [STORAGE_KEYS.inputMode]: "push-to-talk" }, { inputMode: "push-to-talk" }],
    ["unknown mode", { [STORAGE_KEYS.inputMode]: "always" }, { inputMode: "voice-activity" }],
    ["F13 key", { [STORAGE_KEYS.pushToTalkKey]: "F13" }, { pushToTalkKey: "F13" }],
    ["Mouse4 key", { [STORAGE_KEYS.pushToTalkKey]: "Mouse4" }, { pushToTalkKey: "Mouse4" }],
    ["Mouse2 key", { [STORAGE_KEYS.pushToTalkKey]: "Mouse2" }, { pushToTalkKey: "Space" }],
    ["script as key", { [STORAGE_KEYS.pushToTalkKey]: "<img src=x>" }, { pushToTalkKey: "Space" }],
    ["empty key", { [STORAGE_KEYS.pushToTalkKey]: "" }, { pushToTalkKey: "Space" }],
    ["partial processing", { [STORAGE_KEYS.processing]: '{"echoCancellation":false,"noiseSuppression":"no"}' }, { processing: { noiseSuppression: true, echoCancellation: false, autoGainControl: true } }],
    ["devices", { [STORAGE_KEYS.input]: "mic-a", [STORAGE_KEYS.output]: "spk-b" }, { inputId: "mic-a", outputId: "spk-b" }],
  ])("%s", (_name, stored, expected) => {
    expect(readStoredAudioSettings(storageWith(stored))).toMatchObject(expected);
  });

  it.each([
    ["unparsable processing", storageWith({ [STORAGE_KEYS.processing]: "{", [STORAGE_KEYS.inputGain]: "2" })],
    ["processing as a list", storageWith({ [STORAGE_KEYS.processing]: "[]", [STORAGE_KEYS.inputGain]: "2" })],
    ["storage that throws", { getItem: () => { throw new Error("denied"); } } as unknown as Storage],
    ["no storage", null],
  ])("%s gives all defaults", (_name, storage) => {
    expect(readStoredAudioSettings(storage)).toMatchObject({ inputGain: 1, processing: { noiseSuppression: true, echoCancellation: true, autoGainControl: true } });
  });

  it("quality labels", () => {
    expect(CONNECTION_QUALITY_LABELS).toEqual({
      excellent: "Отличное соединение",
      good: "Хорошее соединение",
      poor: "Слабое соединение",
      lost: "Связь потеряна",
      unknown: "Проверяем соединение",
    });
  });
});

describe("BusyToggleLock", () => {
  it("one operation per room and generation; invalidate and finish end it", () => {
    const lock = new BusyToggleLock();
    const room = {};
    const op = lock.begin(room, 1)!;
    expect(lock.begin(room, 1)).toBeNull();
    expect(lock.isCurrent(op, room, 1)).toBe(true);
    const next = lock.begin(room, 2)!;
    expect(lock.isCurrent(op, room, 1)).toBe(false);
    expect(lock.finish(op)).toBe(false);
    lock.invalidate();
    expect(lock.finish(next)).toBe(false);
  });
});

describe("metrics samples", () => {
  const report = (entries: Record<string, unknown>[]) => new Map(entries.map((e) => [e.id as string, e])) as unknown as RTCStatsReport;
  it("the first sample has only the ping; rates follow; a counter that went down adds nothing", () => {
    const first = collectSample(
      [
        { direction: "out", report: report([{ id: "p", type: "candidate-pair", state: "succeeded", nominated: true, currentRoundTripTime: 0.05 }, { id: "o", type: "outbound-rtp", bytesSent: 1000 }]) },
        { direction: "in", report: report([{ id: "i", type: "inbound-rtp", bytesReceived: 5000, packetsReceived: 90, packetsLost: 10 }, { id: "r", type: "remote-inbound-rtp", roundTripTime: 0.03 }]) },
      ],
      null,
      1000,
    );
    expect(first.metrics).toEqual({ ping_ms: 30, loss_percent: null, upload_kbps: null, download_kbps: null });
    const second = collectSample(
      [
        { direction: "out", report: report([{ id: "o", type: "outbound-rtp", bytesSent: 500 }]) },
        { direction: "in", report: report([{ id: "i", type: "inbound-rtp", bytesReceived: 7000, packetsReceived: 180, packetsLost: 20 }]) },
      ],
      first.sample,
      3000,
    );
    expect(second.metrics).toEqual({ ping_ms: null, loss_percent: 10, upload_kbps: null, download_kbps: 8 });
  });

  const NONE = { ping_ms: null, loss_percent: null, upload_kbps: null, download_kbps: null };
  const odd = (entries: unknown[]) => ({ forEach: (fn: (e: unknown) => void) => entries.forEach(fn) }) as unknown as RTCStatsReport;
  it.each([
    ["empty report", [], NONE],
    ["null and text entries", [null, "x", 7], NONE],
    ["pair not nominated, not succeeded or with a text time", [
      { type: "candidate-pair", state: "succeeded", nominated: false, currentRoundTripTime: 0.01 },
      { type: "candidate-pair", state: "in-progress", nominated: true, currentRoundTripTime: 0.01 },
      { type: "candidate-pair", state: "succeeded", nominated: true, currentRoundTripTime: "0.01" },
    ], NONE],
    ["infinite and missing round-trip times", [{ type: "remote-inbound-rtp", roundTripTime: Infinity }, { type: "remote-inbound-rtp" }], NONE],
    ["the smallest of two times", [{ type: "remote-inbound-rtp", roundTripTime: 0.2 }, { type: "candidate-pair", state: "succeeded", nominated: true, currentRoundTripTime: 0.04 }], { ...NONE, ping_ms: 40 }],
  ])("%s", (_name, entries, expected) => {
    expect(collectSample([{ direction: "in", report: odd(entries) }], null, 0).metrics).toEqual(expected);
  });

  it("a report that cannot be walked is skipped, the others still count", () => {
    const broken = { forEach: () => { throw new Error("gone"); } } as unknown as RTCStatsReport;
    const good = report([{ id: "r", type: "remote-inbound-rtp", roundTripTime: 0.05 }]);
    expect(collectSample([{ direction: "out", report: broken }, { direction: "out", report: good }], null, 0).metrics.ping_ms).toBe(50);
  });

  it("odd counters: text bytes are no counter, negative loss counts 0, no packets gives no loss", () => {
    const at = (bytes: unknown, extra: Record<string, unknown> = {}) => [{ direction: "in" as const, report: report([{ id: "i", type: "inbound-rtp", bytesReceived: bytes, ...extra }]) }];
    const first = collectSample(at(1000, { packetsLost: -5 }), null, 0);
    const text = collectSample(at("2000"), first.sample, 1000);
    expect(text.metrics).toEqual(NONE);
    const second = collectSample(at(2000, { packetsLost: -3 }), first.sample, 1000);
    expect(second.metrics).toEqual({ ...NONE, download_kbps: 8 });
  });
});
