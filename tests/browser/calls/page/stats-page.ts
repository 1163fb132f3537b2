// Two RTCPeerConnections joined on loopback, the fake camera and microphone on
// them, and the call metrics read from their real statistics.
import { collectSample, type MetricsSample } from "../../../../web/calls/metrics.ts";
import type { TrackStatistics } from "../../../../web/calls/port.ts";

let previous: MetricsSample | null = null;
let pair: { sender: RTCRtpSender[]; receiver: RTCRtpReceiver[] } | null = null;

async function connect(): Promise<void> {
  const a = new RTCPeerConnection();
  const b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && void b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && void a.addIceCandidate(e.candidate);
  // A page with capture permission gathers its host candidates (loopback pairs included).
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 320, height: 180 } });
  const video = stream.getVideoTracks()[0];
  const audio = stream.getAudioTracks()[0];
  const sender = [a.addTrack(video, stream), a.addTrack(audio, stream)];
  const received = new Promise<void>((resolve) => (b.ontrack = () => resolve()));
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription!);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription!);
  await received;
  await new Promise<void>((resolve, reject) => {
    const check = () => {
      if (a.connectionState === "connected" && b.connectionState === "connected") resolve();
      else if (a.connectionState === "failed" || b.connectionState === "failed") reject(new Error("the loopback pair did not connect"));
    };
    a.onconnectionstatechange = check;
    b.onconnectionstatechange = check;
    check();
  });
  pair = { sender, receiver: b.getReceivers() };
}

async function sample(at: number) {
  if (!pair) throw new Error("not connected");
  const reports: TrackStatistics[] = [
    ...(await Promise.all(pair.sender.map(async (s) => ({ direction: "out" as const, report: await s.getStats() })))),
    ...(await Promise.all(pair.receiver.map(async (r) => ({ direction: "in" as const, report: await r.getStats() })))),
  ];
  const { metrics, sample } = collectSample(reports, previous, at);
  previous = sample;
  const types = reports.flatMap((r) => [...r.report.values()].map((e: { type: string }) => `${r.direction}:${e.type}`));
  return { metrics, counters: [...sample.counters.keys()], types: [...new Set(types)].sort() };
}

(window as unknown as { zvStats: unknown }).zvStats = { connect, sample };
document.documentElement.dataset.ready = "1";
