// Test fakes for the browser's side of a preview: video elements whose
// metadata the test decides.
import { vi } from "vitest";

export interface Metadata {
  width: number;
  height: number;
  duration: number;
}

/** Records every detached <video> the code creates; pause() and load() are spies on all of them. */
export function watchVideoElements(): HTMLVideoElement[] {
  const made: HTMLVideoElement[] = [];
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const create = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string, options?: ElementCreationOptions) => {
    const element = create(tag, options);
    if (tag.toLowerCase() === "video") {
      made.push(element as HTMLVideoElement);
    }
    return element;
  }) as typeof document.createElement);
  return made;
}

export function setMetadata(element: HTMLVideoElement, { width, height, duration }: Metadata): void {
  Object.defineProperty(element, "videoWidth", { configurable: true, value: width });
  Object.defineProperty(element, "videoHeight", { configurable: true, value: height });
  Object.defineProperty(element, "duration", { configurable: true, value: duration });
}

const answered = new WeakSet<HTMLVideoElement>();

/** Answers the next detached metadata element that waits, once it exists. */
export async function answerMetadata(made: HTMLVideoElement[], metadata: Metadata | "error"): Promise<HTMLVideoElement> {
  let element: HTMLVideoElement | undefined;
  await vi.waitFor(() => {
    element = made.find((video) => !answered.has(video) && video.getAttribute("src"));
    if (!element) throw new Error("no metadata element yet");
  });
  answered.add(element!);
  if (metadata === "error") element!.dispatchEvent(new Event("error"));
  else {
    setMetadata(element!, metadata);
    element!.dispatchEvent(new Event("loadedmetadata"));
  }
  return element!;
}

/** Whether pause() was called on this very element. */
export function wasPaused(element: HTMLMediaElement): boolean {
  return vi.mocked(HTMLMediaElement.prototype.pause).mock.contexts.includes(element);
}
