// A banner message tied to the refresh ("source") that produced it.
import { isAbortError } from "./abort.ts";
import { errorText, NetworkError } from "./errors.ts";

export interface ErrorState {
  /** Empty when there is nothing to show. */
  readonly message: string;
  readonly source: string | null;
}

export const EMPTY_ERROR_STATE: ErrorState = Object.freeze({ message: "", source: null });

export const REFRESH_FAILED = "Не удалось обновить данные";

/** The state after a failure of `source`; a cancellation never reaches the banner. */
export function errorStateFromFailure(
  state: ErrorState,
  error: unknown,
  source: string | null,
  fallback: string = REFRESH_FAILED,
): ErrorState {
  if (isAbortError(error)) return state;
  // A message that is not about connectivity is not overwritten by a connectivity failure.
  if (error instanceof NetworkError && state.message !== "" && state.source === null) return state;
  return { message: errorText(error, fallback), source: error instanceof NetworkError ? source : null };
}

/** Clears the banner when it belongs to `source` (that source just refreshed fine). */
export function clearErrorSource(state: ErrorState, source: string): ErrorState {
  return state.source === source ? EMPTY_ERROR_STATE : state;
}
