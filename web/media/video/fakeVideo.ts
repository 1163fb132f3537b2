// Test fakes for the browser's side of a preview: video elements whose
// metadata the test decides.
import { vi } from "vitest";

export interface Metadata {
  width: number;
  height: number;
  duration: number;
}

/** Records every <video> the code creates (detached or rendered). */
export function watchVideoElements(): HTMLVideoElement[] {
  const made: HTMLVideoElement[] = [];
  const create = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string, options?: ElementCreationOptions) => {
    const element = create(tag, options);
    if (tag.toLowerCase() === "video") {
      vi.spyOn(element as HTMLVideoElement, "pause").mockImplementation(() => {});
      vi.spyOn(element as HTMLVideoElement, "load").mockImplementation(() => {});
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

/** Answers the detached metadata element once it exists. */
export async function answerMetadata(made: HTMLVideoElement[], metadata: Metadata | "error", index = made.length): Promise<HTMLVideoElement> {
  await vi.waitFor(() => {
    if (made.length <= index || !made[index]!.getAttribute("src")) throw new Error("no metadata element yet");
  });
  const element = made[index]!;
  if (metadata === "error") element.dispatchEvent(new Event("error"));
  else {
    setMetadata(element, metadata);
    element.dispatchEvent(new Event("loadedmetadata"));
  }
  return element;
}
