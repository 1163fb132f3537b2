import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_CALL_STATE, type CallEngineState, type CallMetrics } from "./engine";
import { DIAGNOSTICS_INTERVAL_MS, DiagnosticsReporter, diagnosticsError, type DiagnosticsReport } from "./diagnostics";

const SESSION = "11111111-2222-4333-8444-555555555555";
const METRICS: CallMetrics = { ping_ms: 20, loss_percent: 0, upload_kbps: 31.5, download_kbps: null };
const call = (patch: Partial<CallEngineState>): CallEngineState => ({ ...INITIAL_CALL_STATE, ...patch });

function setup() {
  const sent: DiagnosticsReport[] = [];
  let token: string | null = "t1";
  let metrics: () => Promise<CallMetrics> = async () => METRICS;
  let release: (() => void) | null = null;
  const reporter = new DiagnosticsReporter({
    sessionId: SESSION,
    collectMetrics: () => metrics(),
    token: () => token,
    send: async (r) => {
      sent.push(r);
    },
  });
  return {
    sent,
    reporter,
    signOut: () => (token = null),
    hangMetrics: () => {
      metrics = () => new Promise((resolve) => (release = () => resolve(METRICS)));
    },
    release: () => release?.(),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("diagnostics reporter", () => {
  it("reports at join, every 12 s, and a final report at hang-up", async () => {
    const t = setup();
    t.reporter.update(call({ channelId: "c1", connecting: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sent).toEqual([
      { session_id: SESSION, channel_id: "c1", connected: false, quality: "unknown", ...METRICS, error: null },
    ]);
    t.reporter.update(call({ channelId: "c1", connected: true, connectionQuality: "good" }));
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS - 1);
    expect(t.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent[1]).toMatchObject({ connected: true, quality: "good", error: null });
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS);
    expect(t.sent).toHaveLength(3);
    t.reporter.update(INITIAL_CALL_STATE);
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS * 3);
    expect(t.sent.slice(3)).toEqual([{ session_id: SESSION, channel_id: "c1", connected: false, quality: "unknown" }]);
  });

  it("a personal call reports the conversation id alone; a new target closes the old one first", async () => {
    const t = setup();
    t.reporter.update(call({ channelId: "direct:d1", connected: true }));
    await vi.advanceTimersByTimeAsync(0);
    t.reporter.update(call({ channelId: "c2", connecting: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sent.map((r) => [("conversation_id" in r ? r.conversation_id : null), ("channel_id" in r ? r.channel_id : null), "error" in r])).toEqual([
      ["d1", null, true],
      ["d1", null, false],
      [null, "c2", true],
    ]);
  });

  it("after sign-out nothing more is sent, not even the final report", async () => {
    const t = setup();
    t.reporter.update(call({ channelId: "c1", connected: true }));
    await vi.advanceTimersByTimeAsync(0);
    t.signOut();
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS * 2);
    t.reporter.update(INITIAL_CALL_STATE);
    t.reporter.stop();
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS);
    expect(t.sent).toHaveLength(1);
  });

  it("skips a tick while the previous report is in flight, and drops one whose call ended meanwhile", async () => {
    const t = setup();
    t.hangMetrics();
    t.reporter.update(call({ channelId: "c1", connected: true }));
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS * 2);
    t.reporter.update(INITIAL_CALL_STATE);
    t.release();
    await vi.advanceTimersByTimeAsync(0);
    // Only the final report: the running one belonged to a call that is over.
    expect(t.sent).toEqual([{ session_id: SESSION, channel_id: "c1", connected: false, quality: "unknown" }]);
  });

  it("an idle workspace sends nothing; stopping it ends the call's reports", async () => {
    const t = setup();
    t.reporter.update(INITIAL_CALL_STATE);
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS * 2);
    expect(t.sent).toEqual([]);
    t.reporter.update(call({ channelId: "c1", connected: true }));
    await vi.advanceTimersByTimeAsync(0);
    t.reporter.stop();
    t.reporter.update(call({ channelId: "c1", connected: true }));
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_INTERVAL_MS * 2);
    expect(t.sent.map((r) => "error" in r)).toEqual([true, false]);
  });

  it.each([
    [{ reconnecting: true, error: "x", connected: true }, "reconnecting"],
    [{ error: "x", connected: true }, "capture_failed"],
    [{ error: "x", connected: false }, "connect_failed"],
    [{ connected: true }, null],
  ] as const)("error word of %o is %s", (patch, word) => {
    expect(diagnosticsError(call(patch))).toBe(word);
  });
});
