// A stand-in for the shell's host object in unit tests: records every command
// and answers through a script, or leaves the answer pending for the test.

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  settled: boolean;
}

export type FakeAnswer = (cmd: string, args: Record<string, unknown> | undefined) => unknown;

/** A pending answer: the call waits until the test settles it. */
export const PENDING = Symbol("pending");

export interface FakeHost {
  calls: FakeCall[];
  /** The commands so far, as [cmd, args]. */
  sent(): [string, Record<string, unknown> | undefined][];
  uninstall(): void;
}

/**
 * Installs window.zanvoHost (and, unless told otherwise, the shell markers).
 * `answer` returns a value, throws to reject, or returns PENDING.
 */
export function installFakeHost(answer: FakeAnswer = () => null, { shell = true, version = "0.18.2" as string | null } = {}): FakeHost {
  const w = window as unknown as Record<string, unknown>;
  const calls: FakeCall[] = [];
  w.zanvoHost = {
    core: {
      invoke(cmd: string, args?: Record<string, unknown>) {
        return new Promise((resolve, reject) => {
          const call: FakeCall = {
            cmd,
            args,
            settled: false,
            resolve: (v) => {
              call.settled = true;
              resolve(v);
            },
            reject: (e) => {
              call.settled = true;
              reject(e);
            },
          };
          calls.push(call);
          let value: unknown;
          try {
            value = answer(cmd, args);
          } catch (err) {
            call.reject(err);
            return;
          }
          if (value !== PENDING) call.resolve(value);
        });
      },
    },
  };
  if (shell) w.zanvoShell = "desktop";
  if (version !== null) w.zanvoWindowsPreview = version;
  return {
    calls,
    sent: () => calls.map((c) => [c.cmd, c.args]),
    uninstall() {
      delete w.zanvoHost;
      delete w.zanvoShell;
      delete w.zanvoWindowsPreview;
    },
  };
}

export const flush = async (times = 5) => {
  for (let i = 0; i < times; i++) await Promise.resolve();
};

export function control(word: unknown) {
  window.dispatchEvent(new CustomEvent("zv:control", { detail: word }));
}

export { setHidden, setOnline } from "../../net/testPage.ts";
