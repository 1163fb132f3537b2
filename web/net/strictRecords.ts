// Checks for readers that take only the keys they know and refuse the whole
// answer with their own text.
import { isObject } from "./records.ts";

export interface StrictChecks {
  fail(): never;
  /** The object, when it holds no key outside `keys`. */
  only(value: unknown, keys: ReadonlySet<string>): Record<string, unknown>;
  /** A text of `min`..`max` characters (code points, not UTF-16 units). */
  text(value: unknown, min: number, max: number): string;
}

export function strictChecks(refusal: string, name: string): StrictChecks {
  const fail: () => never = () => {
    const error = new Error(refusal);
    error.name = name;
    throw error;
  };
  return {
    fail,
    only(value, keys) {
      if (!isObject(value)) fail();
      for (const key of Object.keys(value)) if (!keys.has(key)) fail();
      return value;
    },
    text(value, min, max) {
      if (typeof value !== "string") fail();
      const length = [...value].length;
      if (length < min || length > max) fail();
      return value;
    },
  };
}
