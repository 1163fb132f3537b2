// A test page that drives the call engine directly: join, mute, screen share and
// hang up, with the participants and the visible streams drawn plainly.
import { render } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { CallAudioRoot, CallEngine, useCallState, type ScreenShare } from "../../../../web/calls/index.ts";

const engine = new CallEngine();

// Received audio, measured from what the audio root actually plays.
let context: AudioContext | null = null;
const meters = new WeakMap<HTMLMediaElement, { analyser: AnalyserNode; buffer: Float32Array<ArrayBuffer> }>();
function remoteLevel(): number {
  context ??= new AudioContext();
  let level = 0;
  for (const el of document.querySelectorAll<HTMLAudioElement>(".call-audio-root audio")) {
    let meter = meters.get(el);
    if (!meter && el.srcObject instanceof MediaStream) {
      const analyser = context.createAnalyser();
      analyser.fftSize = 1024;
      context.createMediaStreamSource(el.srcObject).connect(analyser);
      meter = { analyser, buffer: new Float32Array(new ArrayBuffer(4096)) };
      meters.set(el, meter);
    }
    if (!meter) continue;
    meter.analyser.getFloatTimeDomainData(meter.buffer);
    let sum = 0;
    for (const v of meter.buffer) sum += v * v;
    level = Math.max(level, Math.sqrt(sum / meter.buffer.length));
  }
  return level;
}

declare global {
  interface Window {
    zvCall: {
      engine: CallEngine;
      join(target: string, name: string, token?: { url: string; token: string }): Promise<string>;
      remoteLevel(): number;
      videoFrames(): { id: string; width: number; height: number; isLocal: boolean }[];
    };
  }
}

window.zvCall = {
  engine,
  join: (target, name, token) =>
    engine.connect(target, name, token ?? null).then(
      () => "joined",
      (error: Error) => error.message,
    ),
  remoteLevel,
  videoFrames: () =>
    [...document.querySelectorAll<HTMLVideoElement>("video[data-share]")].map((v) => ({
      id: v.dataset.share ?? "",
      width: v.videoWidth,
      height: v.videoHeight,
      isLocal: v.dataset.local === "1",
    })),
};

function ShareView({ share }: { share: ScreenShare }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.muted = true;
    share.track.attach(el);
    return () => share.track.detach(el);
  }, [share.track]);
  return (
    <figure class="share">
      <video ref={ref} data-share={share.id} data-local={share.isLocal ? "1" : "0"} width={320} height={180} />
      <figcaption>{share.name}</figcaption>
    </figure>
  );
}

function CallPage() {
  const { state, audio } = useCallState(engine);
  return (
    <main>
      <p class="status">{state.connected ? "В звонке" : state.connecting ? "Подключение" : "Нет звонка"}</p>
      {state.error !== null && <p role="alert">{state.error}</p>}
      {audio.error !== null && <p class="audio-error">{audio.error}</p>}
      <ul class="participants">
        {state.participants.map((p) => (
          <li key={p.identity} data-identity={p.identity} data-speaking={p.isSpeaking ? "1" : "0"} data-muted={p.muted ? "1" : "0"} data-local={p.isLocal ? "1" : "0"}>
            {p.name}
          </li>
        ))}
      </ul>
      <div class="shares">
        {state.screenShares.map((s) => (
          <ShareView key={s.id} share={s} />
        ))}
      </div>
      <CallAudioRoot engine={engine} />
    </main>
  );
}

render(<CallPage />, document.body);
document.documentElement.dataset.ready = "1";
