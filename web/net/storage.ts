// The page's local storage, or null where there is none or touching it throws
// (storage switched off, an opaque origin): callers then keep nothing.
export function pageStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}
