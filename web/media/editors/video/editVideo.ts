// Trimming and muting a staged video in the page. The source File is only
// read; the result is written into the shared 20 MiB buffer and becomes a new
// File only after it passed the same checks as any other video.
import { abortableWait, abortError, isAbortError } from "../../../net/abort.ts";
import { AccountGuard } from "../../../net/tokens.ts";
import { isVideoBufferBusy, withVideoResultBuffer, type ResultSink } from "../../video/buffer.ts";
import { installDequeueEvents } from "./dequeueEvents.ts";
import { loadMediaLibrary, withMediaInput, type MediaLibrary } from "../../video/inspect.ts";
import { inspectVideoBitstream, isAllowedFrameSize, isVideoEditorBusy, probeVideo, releaseCurrentVideoLease, setVideoEditorBusy, VIDEO_MAX_SECONDS, type VideoType } from "../../video/index.ts";

export const EDIT_BUSY = "Редактор видео занят освобождением памяти. Дождитесь завершения или закройте другое видео.";
export const EDIT_NOT_VERIFIED = "Редактирование поддерживает проверенные MP4/WebM до 20 МБ, 10 минут и 4K. Исходный файл не изменён.";
export const EDIT_BAD_SELECTION = "Выберите корректный фрагмент длиной не менее 0,1 с в пределах видео.";
export const EDIT_TRACKS = "Для редактирования требуется одна видеодорожка и не более одной аудиодорожки. Отправьте оригинал без изменений.";
export const EDIT_SIZE_MISMATCH = "Размер декодируемого видео не совпал с безопасными метаданными.";
export const EDIT_AUDIO_LIMITS = "Звуковая дорожка превышает лимиты редактора. Можно убрать звук либо отправить оригинал.";
export const EDIT_NO_DECODER = "Браузер не умеет декодировать этот кодек для точной обрезки. Исходный файл не изменён.";
export const EDIT_NO_ENCODER = "Браузер не поддерживает кодирование для точной обрезки. Исходный файл не изменён; попробуйте только убрать звук.";
export const EDIT_CONVERSION = "Кодек не поддерживает выбранное изменение в этом браузере. Исходный файл не изменён.";
export const EDIT_TOO_LARGE = "Результат превысил 20 МБ. Выберите более короткий фрагмент.";
export const EDIT_EMPTY = "Браузер вернул пустое видео. Исходный файл не изменён.";
export const EDIT_DURATION = "Не удалось подтвердить длительность результата. Исходный файл не изменён.";
export const EDIT_RESULT_TRACKS = "Проверка видео- и аудиодорожек результата не пройдена. Исходный файл не изменён.";
export const EDIT_TIMEOUT = "Редактирование заняло слишком много времени и остановлено. Исходный файл не изменён.";
export const EDIT_CODEC = "Браузер не смог обработать кодек выбранного видео. Исходный файл не изменён.";

export const EDIT_TIME_LIMIT_MS = 90_000;
export const MIN_FRAGMENT_SECONDS = 0.1;
const EDGE = 0.000001;
const FRAME_RATE = 30;
const NAME_MAX = 100;

export interface VideoSelection {
  /** Seconds. */
  start: number;
  end: number;
  mute: boolean;
}

/**
 * The selection with `end` clipped to the duration, or null when it is not a
 * fragment of at least 0.1 s inside a video of a known length.
 */
export function validSelection(selection: VideoSelection, duration: number): VideoSelection | null {
  const { start, end } = selection;
  if (!(Number.isFinite(duration) && duration > 0 && duration <= VIDEO_MAX_SECONDS)) return null;
  if (!Number.isFinite(start) || !Number.isFinite(end)) return null;
  if (start < 0 || end > duration + 0.001 || end - start < MIN_FRAGMENT_SECONDS) return null;
  return { start, end: Math.min(end, duration), mute: selection.mute };
}

export function needsTrim(selection: VideoSelection, duration: number): boolean {
  return selection.start > EDGE || selection.end < duration - EDGE;
}

// Characters that no file system or download dialog takes kindly to.
const UNSAFE_NAME = /[\u0000-\u001f\u007f<>:"|?*]/g;

/** "clip.mov" -> "clip-edited.webm"; the folder part and unsafe characters go. */
export function editedVideoName(sourceName: string, type: VideoType): string {
  const last = sourceName.split(/[\\/]/).pop() || "video";
  const dot = last.lastIndexOf(".");
  const stem = dot > 0 ? last.slice(0, dot) : last;
  const clean = stem.replace(UNSAFE_NAME, "").trim().slice(0, NAME_MAX);
  return `${clean || "video"}-edited.${type === "video/mp4" ? "mp4" : "webm"}`;
}

export type OutputVideoCodec = "avc" | "vp9";
export type OutputAudioCodec = "aac" | "opus";

export interface OutputChoice {
  type: VideoType;
  video: OutputVideoCodec;
  audio: OutputAudioCodec;
}

/** What the browser can do, asked only when trimming. */
export interface CodecAbilities {
  canDecodeVideo(): Promise<boolean>;
  canEncodeVideo(codec: OutputVideoCodec, width: number, height: number): Promise<boolean>;
  canEncodeAudio(codec: OutputAudioCodec): Promise<boolean>;
}

const CODECS: Record<VideoType, Omit<OutputChoice, "type">> = {
  "video/mp4": { video: "avc", audio: "aac" },
  "video/webm": { video: "vp9", audio: "opus" },
};

/**
 * The output of an edit. A copy keeps the source's container; a trim
 * re-encodes, in MP4 only when H.264 (and AAC for kept sound) can be encoded
 * at the display size, else in WebM with VP9 (and Opus).
 */
export async function chooseOutput(
  source: VideoType,
  plan: { trim: boolean; sound: boolean; width: number; height: number },
  abilities: CodecAbilities,
): Promise<OutputChoice> {
  if (!plan.trim) return { type: source, ...CODECS[source] };
  if (!(await abilities.canDecodeVideo())) throw new Error(EDIT_NO_DECODER);
  const can = async (type: VideoType) => {
    const { video, audio } = CODECS[type];
    return (await abilities.canEncodeVideo(video, plan.width, plan.height)) && (!plan.sound || (await abilities.canEncodeAudio(audio)));
  };
  if (source === "video/mp4" && (await can("video/mp4"))) return { type: "video/mp4", ...CODECS["video/mp4"] };
  if (await can("video/webm")) return { type: "video/webm", ...CODECS["video/webm"] };
  throw new Error(EDIT_NO_ENCODER);
}

const CYRILLIC = /[\u0400-\u04ff]/;

/** What a failed edit tells the user; the abort error for a cancelled one. */
export function editFailure(error: unknown, how: { timedOut: boolean; aborted: boolean }): Error | DOMException {
  if (how.timedOut) return new Error(EDIT_TIMEOUT);
  if (how.aborted || isAbortError(error)) return abortError();
  if (error instanceof Error && CYRILLIC.test(error.message)) return error;
  return new Error(EDIT_CODEC);
}

type Input = InstanceType<MediaLibrary["Input"]>;
type InputTrack = Awaited<ReturnType<Input["getTracks"]>>[number];

/** Counts tracks by kind; anything that is neither video nor audio counts as other. */
async function trackCounts(input: Input) {
  const tracks = await input.getTracks();
  const video = tracks.filter((t) => t.isVideoTrack());
  const audio = tracks.filter((t) => t.isAudioTrack());
  return { tracks, video, audio, other: tracks.length - video.length - audio.length };
}

/**
 * Cuts `start`..`end` out of `source` and/or removes its sound. Gives a new
 * video/mp4 or video/webm File, or fails with a text for the user (the abort
 * error when cancelled or when the account changed).
 */
export async function editVideo(source: File, selection: VideoSelection, signal: AbortSignal, onProgress: (progress: number) => void): Promise<File> {
  if (signal.aborted) throw abortError();
  if (isVideoEditorBusy() || isVideoBufferBusy()) throw new Error(EDIT_BUSY);
  setVideoEditorBusy(true);
  const snapshot = AccountGuard.snapshot();
  const controller = new AbortController();
  const work = controller.signal;
  let timedOut = false;
  let cancelled = false;
  const stop = () => controller.abort();
  const onAbort = () => {
    cancelled = true;
    stop();
  };
  const timer = setTimeout(() => {
    timedOut = true;
    stop();
  }, EDIT_TIME_LIMIT_MS);
  signal.addEventListener("abort", onAbort, { once: true });
  const unsubscribe = AccountGuard.subscribe(onAbort);
  const check = () => {
    if (!AccountGuard.isCurrent(snapshot)) onAbort();
    if (work.aborted) throw abortError();
  };
  try {
    return await withVideoResultBuffer(async (sink) => {
      try {
        return await run(source, selection, sink, work, check, (p) => {
          if (!work.aborted && AccountGuard.isCurrent(snapshot)) onProgress(Math.min(1, Math.max(0, p)));
        });
      } catch (error) {
        // A refused write reaches us as whatever the library made of it.
        if (sink.overflowed() && !work.aborted) throw new Error(EDIT_TOO_LARGE);
        throw error;
      }
    });
  } catch (error) {
    if (!AccountGuard.isCurrent(snapshot)) cancelled = true;
    throw editFailure(error, { timedOut, aborted: cancelled });
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", onAbort);
    unsubscribe();
    // Disposes the inputs and cancels a conversion still running.
    stop();
    setVideoEditorBusy(false);
  }
}

async function run(source: File, selection: VideoSelection, sink: ResultSink, work: AbortSignal, check: () => void, progress: (p: number) => void): Promise<File> {
  releaseCurrentVideoLease();
  // Raced with the signal: a read that never answers still ends with the timer.
  const info = await abortableWait(probeVideo(source, work), work);
  check();
  if (!info) throw new Error(EDIT_NOT_VERIFIED);
  const chosen = validSelection(selection, info.duration);
  if (!chosen) throw new Error(EDIT_BAD_SELECTION);
  const trim = needsTrim(chosen, info.duration);
  await abortableWait(inspectVideoBitstream(source, info, work, false), work);
  check();

  const lib = await loadMediaLibrary();
  check();
  installDequeueEvents();
  const { output, sourceAudio } = await withMediaInput(source, work, async (input) => {
    const { video, audio, other } = await trackCounts(input);
    check();
    const track = video[0];
    if (!track?.isVideoTrack() || video.length !== 1 || audio.length > 1 || other > 0) throw new Error(EDIT_TRACKS);
    const [codedWidth, codedHeight, displayWidth, displayHeight] = await Promise.all([
      track.getCodedWidth(),
      track.getCodedHeight(),
      track.getDisplayWidth(),
      track.getDisplayHeight(),
    ]);
    check();
    if (!isAllowedFrameSize(codedWidth, codedHeight) || !isAllowedFrameSize(displayWidth, displayHeight) || codedWidth * codedHeight !== info.width * info.height) {
      throw new Error(EDIT_SIZE_MISMATCH);
    }
    const sound = audio[0];
    let channels = 0;
    let sampleRate = 0;
    if (sound?.isAudioTrack() && !chosen.mute) {
      [channels, sampleRate] = await Promise.all([sound.getNumberOfChannels(), sound.getSampleRate()]);
      check();
      if (!(channels >= 1 && channels <= 2 && sampleRate >= 1 && sampleRate <= 96_000)) throw new Error(EDIT_AUDIO_LIMITS);
    }
    const plan = { trim, sound: audio.length > 0 && !chosen.mute, width: displayWidth, height: displayHeight };
    const output = await chooseOutput(info.type, plan, browserAbilities(lib, track, channels, sampleRate));
    check();
    await convert(lib, input, sink, output, chosen, trim, work, progress);
    check();
    return { output, sourceAudio: audio.length };
  });
  if (sink.overflowed()) throw new Error(EDIT_TOO_LARGE);
  const bytes = sink.bytes();
  if (bytes.length === 0) throw new Error(EDIT_EMPTY);
  const result = new File([bytes], editedVideoName(source.name, output.type), { type: output.type, lastModified: Date.now() });
  const expected = trim ? chosen.end - chosen.start : info.duration;
  await checkResult(result, output.type, expected, trim ? 0.12 : 1, chosen.mute ? 0 : sourceAudio, work, check);
  return result;
}


function browserAbilities(lib: MediaLibrary, track: InputTrack, channels: number, sampleRate: number): CodecAbilities {
  return {
    canDecodeVideo: () => track.canDecode(),
    canEncodeVideo: (codec, width, height) => lib.canEncodeVideo(codec, { width, height, quality: lib.QUALITY_MEDIUM }),
    // The library falls back to two channels at 48 kHz when the source's own
    // layout cannot be encoded, so either is enough.
    canEncodeAudio: async (codec) =>
      (await lib.canEncodeAudio(codec, { numberOfChannels: channels || 2, sampleRate: sampleRate || 48_000, quality: lib.QUALITY_MEDIUM })) ||
      lib.canEncodeAudio(codec, { quality: lib.QUALITY_MEDIUM }),
  };
}

async function convert(
  lib: MediaLibrary,
  input: Input,
  sink: ResultSink,
  output: OutputChoice,
  selection: VideoSelection,
  trim: boolean,
  signal: AbortSignal,
  progress: (value: number) => void,
): Promise<void> {
  const format = output.type === "video/mp4" ? new lib.Mp4OutputFormat({ fastStart: false }) : new lib.WebMOutputFormat();
  const target = new lib.Output({ format, target: new lib.StreamTarget(sink.writable as WritableStream<never>) });
  const options: Parameters<MediaLibrary["Conversion"]["init"]>[0] = trim
    ? {
        input,
        output: target,
        tracks: "all",
        video: { codec: output.video, frameRate: FRAME_RATE, quality: lib.QUALITY_MEDIUM, forceTranscode: true },
        audio: selection.mute ? { discard: true } : { codec: output.audio, quality: lib.QUALITY_MEDIUM, forceTranscode: true },
        trim: { start: selection.start, end: selection.end },
        copy: false,
        tags: {},
        showWarnings: false,
      }
    : {
        input,
        output: target,
        tracks: "all",
        audio: selection.mute ? { discard: true } : undefined,
        copy: { mode: "forced", shiftTolerance: 0, boundaryTolerance: 0, boundaryPolicy: "shrink" },
        tags: {},
        showWarnings: false,
      };
  const conversion = await lib.Conversion.init(options);
  const cancel = () => void conversion.cancel().catch(() => {});
  signal.addEventListener("abort", cancel, { once: true });
  try {
    if (signal.aborted) throw abortError();
    const dropped = conversion.discardedTracks.filter((d) => !(selection.mute && d.reason === "discarded_by_user" && d.track.isAudioTrack()));
    if (!conversion.isValid || dropped.length > 0) throw new Error(EDIT_CONVERSION);
    conversion.onProgress = progress;
    await conversion.execute();
  } finally {
    signal.removeEventListener("abort", cancel);
    if (conversion.state !== "done") cancel();
  }
}

async function checkResult(result: File, type: VideoType, expected: number, slack: number, audioTracks: number, signal: AbortSignal, check: () => void): Promise<void> {
  const info = await abortableWait(probeVideo(result, signal), signal);
  check();
  if (!info || info.type !== type || !(Math.abs(info.duration - expected) <= slack)) throw new Error(EDIT_DURATION);
  await withMediaInput(result, signal, async (input) => {
    const { video, audio, other } = await trackCounts(input);
    check();
    if (video.length !== 1 || audio.length !== audioTracks || other > 0) throw new Error(EDIT_RESULT_TRACKS);
  });
}
