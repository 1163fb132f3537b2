// The shell's answer to every `desktop_push` call. It is read once here, and
// nothing else in the push flow looks at the raw answer.
import { isUuid } from "../../net/ids.ts";
import { isObject } from "../../net/records.ts";
import { CONSENT_ON, TURNED_OFF, UNAVAILABLE_HERE } from "./texts.ts";

export interface PushState {
  supported: boolean;
  enabled: boolean;
  permissionGranted: boolean;
  bound: boolean;
  receiverRunning: boolean;
  installationId: string;
  /** Absent while the consent holds no account. */
  accountId?: string;
}

const FLAGS = ["supported", "enabled", "permissionGranted", "bound", "receiverRunning"] as const;

/** A fresh copy of a valid state, or null. */
export function readPushState(value: unknown): PushState | null {
  if (!isObject(value)) return null;
  for (const flag of FLAGS) if (typeof value[flag] !== "boolean") return null;
  if (!isUuid(value.installationId)) return null;
  if (value.accountId !== undefined && !isUuid(value.accountId)) return null;
  const state: PushState = {
    supported: value.supported as boolean,
    enabled: value.enabled as boolean,
    permissionGranted: value.permissionGranted as boolean,
    bound: value.bound as boolean,
    receiverRunning: value.receiverRunning as boolean,
    installationId: value.installationId,
  };
  if (value.accountId !== undefined) state.accountId = value.accountId as string;
  return state;
}

/**
 * The receiver runs for this user and this installation with consent given:
 * the state of a registration that needs nothing more.
 */
export function isConfirmed(state: PushState | null, user: string, installation: string | null | undefined): boolean {
  return (
    state !== null &&
    state.accountId === user &&
    installation != null &&
    state.installationId === installation &&
    FLAGS.every((flag) => state[flag])
  );
}

/** Two valid states that say the same. */
export function sameState(a: PushState | null, b: PushState | null): boolean {
  if (a === null || b === null) return a === b;
  return a.installationId === b.installationId && a.accountId === b.accountId && FLAGS.every((flag) => a[flag] === b[flag]);
}

/** This shell never gives a reason, so the flags alone pick the notice. */
export function noticeFromState(state: PushState): string {
  if (!state.supported) return UNAVAILABLE_HERE;
  return state.enabled ? CONSENT_ON : TURNED_OFF;
}
