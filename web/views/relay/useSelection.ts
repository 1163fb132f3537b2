import { useEffect, useReducer } from "preact/hooks";
import type { MessageSource } from "../../net/receipts/relay.ts";
import { selections } from "./selection.ts";

/** The scope's selection and lock, re-read whenever the store changes. */
export function useSelection(scope: string): { list: readonly MessageSource[]; locked: boolean } {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => selections.subscribe(() => rerender(undefined)), []);
  return { list: selections.get(scope), locked: selections.isLocked(scope) };
}
