// Per-device appearance settings: local storage keys under "zv.", changed without a server.
import { pageStorage } from "../../net/storage.ts";

const PREFIX = "zv.";

/** The stored value of "zv." + name, or the fallback when absent or unreadable. */
export function readZv(name: string, fallback: string): string {
  try {
    const value = pageStorage()?.getItem(PREFIX + name);
    return value ?? fallback;
  } catch {
    return fallback;
  }
}

/** Stores "zv." + name and tells every consumer with "zv:studio"; false when storage refuses. */
export function writeZv(name: string, value: string): boolean {
  const s = pageStorage();
  if (!s) return false;
  try {
    s.setItem(PREFIX + name, value);
  } catch {
    return false;
  }
  window.dispatchEvent(new Event("zv:studio"));
  return true;
}

export type StudioSwitch = "aurora" | "beacon" | "eco";

const STUDIO_DEFAULTS: Record<StudioSwitch, boolean> = { aurora: false, beacon: true, eco: false };

/** A studio switch: a missing item is its default, and only the text "1" means on. */
export function studioSwitch(name: StudioSwitch): boolean {
  const missing = "\u0000missing";
  const stored = readZv("studio." + name, missing);
  return stored === missing ? STUDIO_DEFAULTS[name] : stored === "1";
}
