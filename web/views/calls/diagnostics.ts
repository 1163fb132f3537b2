// The call's diagnostics: while a call runs, its connection figures and state go
// to the chat server every 12 s; a final report closes each call. Nothing is sent
// for an account other than the one the call started with.
import { apiRequest, TokenStore } from "../../net";
import type { CallEngineState, CallMetrics } from "./engine";

export const DIAGNOSTICS_INTERVAL_MS = 12_000;
export const DIAGNOSTICS_PATH = "/voice/diagnostics";

type TargetKey = { channel_id: string } | { conversation_id: string };
export type DiagnosticsError = "reconnecting" | "capture_failed" | "connect_failed" | null;
export type DiagnosticsReport = { session_id: string; connected: boolean; quality: string } & TargetKey &
  (Partial<CallMetrics> & { error?: DiagnosticsError });

export interface DiagnosticsDeps {
  collectMetrics(): Promise<CallMetrics>;
  /** Sends one report; failures are ignored. */
  send?(report: DiagnosticsReport): Promise<unknown>;
  /** The signed-in token now. */
  token?(): string | null;
  sessionId?: string;
}

export function targetKey(target: string): TargetKey {
  return target.startsWith("direct:") ? { conversation_id: target.slice("direct:".length) } : { channel_id: target };
}

export function diagnosticsError(s: CallEngineState): DiagnosticsError {
  if (s.reconnecting) return "reconnecting";
  if (s.error !== null) return s.connected ? "capture_failed" : "connect_failed";
  return null;
}

const sendReport = (report: DiagnosticsReport) => apiRequest(DIAGNOSTICS_PATH, { method: "PUT", body: JSON.stringify(report) });

interface Run {
  readonly target: string;
  readonly token: string | null;
  timer: ReturnType<typeof setInterval>;
  inFlight: boolean;
}

export class DiagnosticsReporter {
  readonly sessionId: string;
  readonly #deps: DiagnosticsDeps;
  #state: CallEngineState | null = null;
  #run: Run | null = null;
  #stopped = false;

  constructor(deps: DiagnosticsDeps) {
    this.#deps = deps;
    this.sessionId = deps.sessionId ?? crypto.randomUUID();
  }

  #token(): string | null {
    return (this.#deps.token ?? (() => TokenStore.read()))();
  }

  async #send(report: DiagnosticsReport): Promise<void> {
    try {
      await (this.#deps.send ?? sendReport)(report);
    } catch {
      // A report that cannot go is dropped.
    }
  }

  /** Every engine state passes here. */
  update(state: CallEngineState): void {
    if (this.#stopped) return;
    this.#state = state;
    const target = state.channelId;
    if (this.#run !== null && this.#run.target !== target) this.#end();
    const active = target !== null && (state.connected || state.connecting || state.error !== null);
    if (!active || this.#run !== null) return;
    const run: Run = { target, token: this.#token(), inFlight: false, timer: setInterval(() => void this.#report(run), DIAGNOSTICS_INTERVAL_MS) };
    this.#run = run;
    void this.#report(run);
  }

  /** The workspace goes: the last call's final report, then nothing more. */
  stop(): void {
    if (this.#stopped) return;
    this.#end();
    this.#stopped = true;
  }

  #current(run: Run): boolean {
    return !this.#stopped && this.#run === run && this.#state?.channelId === run.target && this.#token() === run.token;
  }

  async #report(run: Run): Promise<void> {
    if (run.inFlight || !this.#current(run)) return;
    run.inFlight = true;
    try {
      let metrics: CallMetrics;
      try {
        metrics = await this.#deps.collectMetrics();
      } catch {
        metrics = { ping_ms: null, loss_percent: null, upload_kbps: null, download_kbps: null };
      }
      const state = this.#state;
      if (!this.#current(run) || state === null) return;
      const report: DiagnosticsReport = {
        session_id: this.sessionId,
        ...targetKey(run.target),
        connected: state.connected,
        quality: state.connectionQuality,
        ping_ms: metrics.ping_ms,
        loss_percent: metrics.loss_percent,
        upload_kbps: metrics.upload_kbps,
        download_kbps: metrics.download_kbps,
        error: diagnosticsError(state),
      };
      await this.#send(report);
    } finally {
      run.inFlight = false;
    }
  }

  #end(): void {
    const run = this.#run;
    if (run === null) return;
    this.#run = null;
    clearInterval(run.timer);
    if (this.#token() === run.token) void this.#send({ session_id: this.sessionId, ...targetKey(run.target), connected: false, quality: "unknown" });
  }
}
