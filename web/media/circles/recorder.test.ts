import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeMedia, FakeRecorder, type FakeMedia } from "./fakeMedia.ts";
import { CircleRecorder, type CircleReady, type CircleRecorderState } from "./recorder.ts";

let media: FakeMedia;
let states: CircleRecorderState[];
let ready: CircleReady[];

function recorder(held = false, m = media) {
  return new CircleRecorder(m.deps, { held, onChange: (s) => states.push(s), onReady: (r) => ready.push(r) });
}
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const allStopped = () => [...media.camera, ...media.microphone].every((t) => t.stopped);

beforeEach(() => {
  vi.useFakeTimers();
  media = fakeMedia();
  states = [];
  ready = [];
  FakeRecorder.supported = new Set(["video/webm;codecs=vp8,opus"]);
});
afterEach(() => vi.useRealTimers());

describe("CircleRecorder", () => {
  it("previews, records camera and microphone in 250 ms slices and hands over the conformed file", async () => {
    const r = recorder();
    await r.open();
    expect(r.current).toMatchObject({ phase: "preview", canSwitch: true });
    expect(media.owner()).toBe("circle-1");
    await r.start();
    const rec = FakeRecorder.last!;
    expect(rec.timeslice).toBe(250);
    expect(rec.options).toEqual({ mimeType: "video/webm;codecs=vp8,opus", videoBitsPerSecond: 600_000, audioBitsPerSecond: 64_000 });
    expect(rec.stream.tracks.map((t) => t.kind)).toEqual(["video", "audio"]);
    vi.advanceTimersByTime(2000);
    expect(r.current).toMatchObject({ phase: "recording", elapsedMs: 2000 });
    rec.emit(500);
    r.finish();
    await flush();
    expect(ready).toHaveLength(1);
    expect(ready[0].durationMs).toBe(2001);
    expect([ready[0].file.name, ready[0].file.type, ready[0].file.size]).toEqual(["video-circle.webm", "video/webm;codecs=vp8,opus", 510]);
    expect(r.current.phase).toBe("done");
    expect(media.owner()).toBeNull();
    expect(allStopped()).toBe(true);
  });

  it("stops by itself after 60 s", async () => {
    const r = recorder();
    await r.open();
    await r.start();
    vi.advanceTimersByTime(59_999);
    expect(r.current.phase).toBe("recording");
    vi.advanceTimersByTime(1);
    expect(r.current.phase).toBe("processing");
    await flush();
    expect(ready).toHaveLength(1);
  });

  it("cancels with its text and sends nothing once the recording goes over its size or piece limit", async () => {
    for (const over of [(rec: FakeRecorder) => rec.emit(8_388_609), (rec: FakeRecorder) => Array.from({ length: 257 }, () => rec.emit(1))]) {
      media = fakeMedia();
      const r = recorder();
      await r.open();
      await r.start();
      over(FakeRecorder.last!);
      await flush();
      expect(r.current).toMatchObject({ phase: "failed", message: "Превышен лимит записи" });
      expect(FakeRecorder.last!.state).toBe("inactive");
      expect(media.owner()).toBeNull();
      expect(allStopped()).toBe(true);
    }
    expect(ready).toEqual([]);
    expect(media.conformed).toEqual([]);
  });

  it("refuses with its text and always lets go of the lock and the devices", async () => {
    const cases: [string, (m: FakeMedia) => void, string][] = [
      ["a 1920 x 1080 camera", (m) => (m.cameraSettings = { width: 1920, height: 1080, frameRate: 30 }), "Камера превышает лимиты"],
      ["a 60 fps camera", (m) => (m.cameraSettings = { width: 640, height: 480, frameRate: 60 }), "Камера превышает лимиты"],
      ["no microphone", (m) => (m.microphoneFails = true), "Микрофон недоступен"],
      ["no recording format", () => (FakeRecorder.supported = new Set(["video/x-matroska"])), "Формат записи недоступен"],
      ["a failing conversion", (m) => (m.deps.conform = async () => Promise.reject(new Error("Видео повреждено [tracks=1]"))), "Видео повреждено [tracks=1]"],
      ["a camera error in English", (m) => (m.deps.media.getUserMedia = async () => Promise.reject(new DOMException("Could not start", "NotReadableError"))), "Не удалось записать видео"],
    ];
    for (const [what, arrange, text] of cases) {
      media = fakeMedia();
      FakeRecorder.supported = new Set(["video/webm;codecs=vp8,opus"]);
      arrange(media);
      const r = recorder();
      await r.open();
      await r.start();
      r.finish();
      await flush();
      expect(r.current, what).toMatchObject({ phase: "failed", message: text });
      expect(media.owner(), what).toBeNull();
      expect(allStopped(), what).toBe(true);
      expect(ready, what).toEqual([]);
    }
  });

  it("is refused while another recording owns the devices, and taking nothing from it", async () => {
    media.deps.lock.claim("video-circle", "voice-1", () => {});
    const r = recorder();
    await r.open();
    expect(r.current).toMatchObject({ phase: "failed", message: "Камера или микрофон заняты" });
    expect(media.camera).toEqual([]);
    expect(media.owner()).toBe("voice-1");
  });

  it("closes an unused preview after two minutes", async () => {
    const r = recorder();
    await r.open();
    vi.advanceTimersByTime(120_000);
    expect(r.current).toMatchObject({ phase: "closed", message: "Предпросмотр закрыт после двух минут ожидания" });
    expect(media.owner()).toBeNull();
    expect(allStopped()).toBe(true);
  });

  it("held: records as soon as the preview runs; a release before that cancels", async () => {
    const r = recorder(true);
    await r.open();
    await flush();
    expect(r.current.phase).toBe("recording");
    r.finish();
    await flush();
    expect(ready).toHaveLength(1);

    const early = recorder(true, (media = fakeMedia()));
    const opening = early.open();
    early.finish();
    await opening;
    await flush();
    expect(early.current.phase).toBe("closed");
    expect(media.owner()).toBeNull();
    expect(allStopped()).toBe(true);
    expect(ready).toHaveLength(1);
  });

  it("switches to the other camera from the preview", async () => {
    const r = recorder();
    await r.open();
    await r.switchCamera();
    expect(r.current).toMatchObject({ phase: "preview", facing: "environment" });
    expect(media.camera.map((t) => t.stopped)).toEqual([true, false]);
  });
});
