// The page's one video lease: at most one video is prepared or shown at a
// time, so a page never holds the memory of several decoders.
import { VIDEO_EDITOR_BUSY } from "./limits.ts";

export interface VideoLease {
  /** Aborted when the lease is released. */
  readonly signal: AbortSignal;
  /** The object URL once prepared, else "". */
  url: string;
  readonly elements: ReadonlySet<HTMLVideoElement>;
  readonly released: boolean;
  register(element: HTMLVideoElement): void;
  unregister(element: HTMLVideoElement): void;
  release(): void;
}

let current: VideoLease | null = null;
let editorBusy = false;

/** Set by the video editor while it works; no lease opens meanwhile. */
export function setVideoEditorBusy(busy: boolean): void {
  editorBusy = busy;
}

export function isVideoEditorBusy(): boolean {
  return editorBusy;
}

export function isCurrentVideoLease(lease: VideoLease): boolean {
  return current === lease && !lease.released;
}

/** Stops an element and lets go of its source. */
export function resetVideoElement(element: HTMLVideoElement): void {
  try {
    element.pause();
    element.removeAttribute("src");
    element.load();
  } catch {
    // A detached or half-torn-down element: nothing more to free.
  }
}

/** Releases the current lease and makes a new one current. */
export function openVideoLease(onRevoke: () => void): VideoLease {
  if (editorBusy) throw new Error(VIDEO_EDITOR_BUSY);
  releaseCurrentVideoLease();
  const controller = new AbortController();
  const elements = new Set<HTMLVideoElement>();
  let released = false;
  const lease: VideoLease = {
    signal: controller.signal,
    url: "",
    elements,
    get released() {
      return released;
    },
    register(element) {
      if (!released) elements.add(element);
    },
    unregister(element) {
      elements.delete(element);
    },
    release() {
      if (released) return;
      released = true;
      controller.abort();
      for (const element of elements) resetVideoElement(element);
      elements.clear();
      if (lease.url) URL.revokeObjectURL(lease.url);
      lease.url = "";
      if (current === lease) current = null;
      try {
        onRevoke();
      } catch (error) {
        console.error("video lease owner failed", error);
      }
    },
  };
  current = lease;
  return lease;
}

export function releaseCurrentVideoLease(): void {
  current?.release();
}
