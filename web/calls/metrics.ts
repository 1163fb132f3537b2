// Connection figures from the WebRTC statistics of a call's tracks. Rates need two
// samples, so the engine keeps the last one between calls.
import type { TrackStatistics } from "./port.ts";
import type { CallMetrics } from "./types.ts";

interface Counter {
  bytes: number;
  packets: number;
  lost: number;
  direction: "in" | "out";
}

export interface MetricsSample {
  readonly at: number;
  readonly counters: ReadonlyMap<string, Counter>;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function collectSample(
  reports: readonly TrackStatistics[],
  previous: MetricsSample | null,
  now: number,
): { metrics: CallMetrics; sample: MetricsSample } {
  const rtts: number[] = [];
  const counters = new Map<string, Counter>();
  for (const { direction, report } of reports) {
    // A report is the browser's, but an entry that is not a record or a report that
    // cannot be walked only costs its own figures.
    try {
      report.forEach((raw: unknown) => {
        if (raw === null || typeof raw !== "object") return;
        const entry = raw as Record<string, unknown>;
        if (entry.type === "candidate-pair" && entry.state === "succeeded" && entry.nominated === true && finite(entry.currentRoundTripTime)) {
          rtts.push(entry.currentRoundTripTime * 1000);
        } else if (entry.type === "remote-inbound-rtp" && finite(entry.roundTripTime)) {
          rtts.push(entry.roundTripTime * 1000);
        } else if (direction === "out" && entry.type === "outbound-rtp" && finite(entry.bytesSent)) {
          counters.set(`out:${String(entry.id)}`, counterOf(entry, entry.bytesSent, "out"));
        } else if (direction === "in" && entry.type === "inbound-rtp" && finite(entry.bytesReceived)) {
          counters.set(`in:${String(entry.id)}`, counterOf(entry, entry.bytesReceived, "in"));
        }
      });
    } catch {
      continue;
    }
  }
  const metrics = {
    ping_ms: rtts.length > 0 ? Math.min(...rtts) : null,
    loss_percent: null as number | null,
    upload_kbps: null as number | null,
    download_kbps: null as number | null,
  };
  const seconds = previous === null ? 0 : (now - previous.at) / 1000;
  if (previous !== null && seconds > 0) {
    let sent = 0;
    let received = 0;
    let packets = 0;
    let lost = 0;
    let outbound = false;
    let inbound = false;
    for (const [key, counter] of counters) {
      const before = previous.counters.get(key);
      if (!before || counter.bytes < before.bytes) continue;
      if (counter.direction === "out") {
        outbound = true;
        sent += counter.bytes - before.bytes;
      } else {
        inbound = true;
        received += counter.bytes - before.bytes;
        packets += Math.max(0, counter.packets - before.packets);
        lost += Math.max(0, counter.lost - before.lost);
      }
    }
    if (outbound) metrics.upload_kbps = (sent * 8) / seconds / 1000;
    if (inbound) metrics.download_kbps = (received * 8) / seconds / 1000;
    if (packets + lost > 0) metrics.loss_percent = (lost / (packets + lost)) * 100;
  }
  return { metrics, sample: { at: now, counters } };
}

function counterOf(entry: Record<string, unknown>, bytes: number, direction: "in" | "out"): Counter {
  const packets = finite(entry.packetsReceived) ? entry.packetsReceived : finite(entry.packetsSent) ? entry.packetsSent : 0;
  const lost = finite(entry.packetsLost) ? Math.max(0, entry.packetsLost) : 0;
  return { bytes, packets, lost, direction };
}
