import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { claimRecording, recordingOwner, releaseRecording, waitForRecordingRelease } from "./lock.ts";
import { VoiceRecorderController, type VoiceRecording } from "./recorder.ts";
import { FakeRecorder, fakeMicrophone } from "./testMedia.ts";

let clock = 0;
let mic: ReturnType<typeof fakeMicrophone>;
let ready: VoiceRecording[];
let controller: VoiceRecorderController;

function make(env: Partial<{ devices: MediaDevices | undefined; Recorder: unknown }> = {}) {
  controller = new VoiceRecorderController((r) => ready.push(r), {
    mediaDevices: () => ("devices" in env ? env.devices : mic.devices),
    MediaRecorder: () => ("Recorder" in env ? env.Recorder : FakeRecorder) as typeof MediaRecorder,
    now: () => clock,
  });
  return controller;
}

const flush = () => vi.advanceTimersByTimeAsync(0);
async function elapse(ms: number) {
  clock += ms;
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  clock = 1_000;
  mic = fakeMicrophone();
  ready = [];
  FakeRecorder.supported = new Set(["audio/webm;codecs=opus", "audio/mp4"]);
  FakeRecorder.throwOnCreate = false;
  FakeRecorder.last = null;
});
afterEach(async () => {
  mic.open();
  controller?.dispose();
  await flush();
  releaseRecording("circle");
  vi.useRealTimers();
});

describe("voice recorder", () => {
  it("records in 500 ms slices at 64 kbit/s under the lock and hands over the recording on release", async () => {
    const rec = make();
    rec.begin();
    expect(rec.state.status).toBe("starting");
    await flush();
    expect(rec.state.status).toBe("recording");
    expect(recordingOwner()).toBe("voice");
    const recorder = FakeRecorder.last!;
    expect([recorder.slice, recorder.options]).toEqual([500, { mimeType: "audio/webm;codecs=opus", audioBitsPerSecond: 64_000 }]);
    recorder.emit(10);
    await elapse(2_250);
    expect(rec.state.elapsedMs).toBe(2_250);
    await rec.release();
    expect(ready).toHaveLength(1);
    const [{ file, durationMs }] = ready;
    expect([file.name, file.type, file.size, durationMs]).toEqual(["voice.webm", "audio/webm;codecs=opus", 11, 2_250]);
    expect([rec.state.status, recordingOwner(), mic.tracks[0].stopped]).toEqual(["idle", null, true]);
  });

  it("falls back to audio/mp4 named voice.m4a", async () => {
    FakeRecorder.supported = new Set(["audio/mp4"]);
    const rec = make();
    rec.begin();
    await flush();
    await elapse(1_000);
    await rec.release();
    expect([ready[0].file.name, ready[0].file.type]).toEqual(["voice.m4a", "audio/mp4"]);
  });

  it.each([
    ["no media devices", () => make({ devices: undefined }), "Запись аудио недоступна"],
    ["no media recorder", () => make({ Recorder: undefined }), "Запись аудио недоступна"],
    ["no supported type", () => ((FakeRecorder.supported = new Set(["audio/ogg"])), make()), "Формат записи не поддерживается"],
    ["a denied microphone", () => ((mic.deny = true), make()), "Нет доступа к микрофону"],
    ["a recorder that fails to start", () => ((FakeRecorder.throwOnCreate = true), make()), "Ошибка микрофона"],
    ["devices owned by a circle", () => (claimRecording("video-circle", "circle", () => {}), make()), "Микрофон уже занят"],
  ])("refuses with %s and leaves the lock as it was", async (_name, setup, text) => {
    const rec = setup();
    const owner = recordingOwner();
    rec.begin();
    await flush();
    expect([rec.state.status, rec.state.error, recordingOwner()]).toEqual(["idle", text, owner]);
    for (const track of mic.tracks) expect(track.stopped).toBe(true);
  });

  it("stops by itself after 300 s and hands over exactly 300,000 ms", async () => {
    const rec = make();
    rec.begin();
    await flush();
    await elapse(300_000);
    await flush();
    expect(ready.map((r) => r.durationMs)).toEqual([300_000]);
    expect(recordingOwner()).toBeNull();
  });

  it("cancels past 8 MiB with its text and hands over nothing", async () => {
    const rec = make();
    rec.begin();
    await flush();
    FakeRecorder.last!.emit(8_388_608);
    FakeRecorder.last!.emit(1);
    await flush();
    expect([rec.state.status, rec.state.error, recordingOwner(), mic.tracks[0].stopped]).toEqual(["idle", "Превышен лимит записи", null, true]);
    await rec.release();
    expect(ready).toHaveLength(0);
  });

  it("an overflow in the very last piece sends nothing either", async () => {
    const rec = make();
    rec.begin();
    await flush();
    FakeRecorder.last!.emit(8_388_608);
    await elapse(1_000);
    await rec.release();
    expect([ready.length, rec.state.error, recordingOwner()]).toEqual([0, "Превышен лимит записи", null]);
  });

  it("a release before the microphone came up cancels and closes the late microphone", async () => {
    mic.hold = true;
    const rec = make();
    rec.begin();
    await flush();
    void rec.release();
    expect([rec.state.status, recordingOwner()]).toEqual(["idle", "voice"]);
    mic.open();
    await flush();
    expect([mic.tracks[0].stopped, FakeRecorder.last, recordingOwner(), ready.length]).toEqual([true, null, null, 0]);
  });

  it.each([
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["window blur", () => window.dispatchEvent(new Event("blur"))],
    ["pagehide", () => window.dispatchEvent(new Event("pagehide"))],
    ["history navigation", () => window.dispatchEvent(new Event("popstate"))],
    ["a token change", () => TokenStore.write("other")],
  ])("is cancelled by %s", async (_name, happen) => {
    const rec = make();
    rec.begin();
    await flush();
    happen();
    await flush();
    expect([rec.state.status, recordingOwner(), mic.tracks[0].stopped, FakeRecorder.last!.state]).toEqual(["idle", null, true, "inactive"]);
    await rec.release();
    expect(ready).toHaveLength(0);
  });

  it("gives the devices up when a video circle asks for them", async () => {
    const rec = make();
    rec.begin();
    await flush();
    const wait = waitForRecordingRelease();
    await flush();
    await wait;
    expect([rec.state.status, mic.tracks[0].stopped]).toEqual(["idle", true]);
    expect(claimRecording("video-circle", "circle", () => {})).toBe(true);
    expect(ready).toHaveLength(0);
  });
});
