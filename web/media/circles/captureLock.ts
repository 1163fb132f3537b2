// The page's capture lock as the circle recorder uses it.
// TEMPORARY until the page-wide lock lands.
import type { CaptureLock } from "./recorder.ts";

let holder: string | null = null;
export const captureLock: CaptureLock = {
  claim: (_kind, id) => (holder === null ? ((holder = id), true) : false),
  release: (id) => {
    if (holder === id) holder = null;
  },
};
