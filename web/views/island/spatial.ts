// Spatial sound: each remote voice at an angle around the listener, through
// an HRTF panner that the call engine inserts into the voice's track.
import type { ConferenceTrack, VoicePlacement } from "../../calls";
import { readZv } from "../../shell/season/storage";

export const MAX_ANGLE = 150;

/** A stable default seat from the identity: 25..72 degrees to one side. */
export function defaultAngle(identity: string): number {
  let h = 0;
  for (let i = 0; i < identity.length; i++) h = (Math.imul(31, h) + identity.charCodeAt(i)) | 0;
  return (h % 2 !== 0 ? 1 : -1) * (25 + (Math.abs(h) % 48));
}

export function clampAngle(value: number): number {
  return Math.min(MAX_ANGLE, Math.max(-MAX_ANGLE, value));
}

/** The stored angle of a participant (clamped), else the default. */
export function angleOf(identity: string, read: (name: string, fallback: string) => string = readZv): number {
  const raw = read("angle." + identity, "");
  const value = raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(value) ? clampAngle(value) : defaultAngle(identity);
}

export function spatialOn(read: (name: string, fallback: string) => string = readZv): boolean {
  return read("spatial", "0") === "1";
}

/** 0 degrees ahead, 90 to the right, behind past that. */
export function positionOf(angle: number): { x: number; y: number; z: number } {
  const r = (angle * Math.PI) / 180;
  return { x: Math.sin(r), y: 0, z: -Math.cos(r) };
}

const MOVE_S = 0.03;

type PluginTrack = ConferenceTrack & { setAudioPlugins?(nodes: AudioNode[]): void };

/**
 * The engine's placement hook: follows the "spatial" switch and the seat of the
 * voice on every "zv:studio" until released.
 */
export function createVoicePlacement(events: EventTarget = window, read: (name: string, fallback: string) => string = readZv): VoicePlacement {
  return (track, identity, context, reapply) => {
    const target = track as PluginTrack;
    if (typeof context.createPanner !== "function" || typeof target.setAudioPlugins !== "function") return () => undefined;
    let panner: PannerNode | null = null;
    const apply = () => {
      if (!spatialOn(read)) {
        if (panner !== null) {
          panner = null;
          target.setAudioPlugins!([]);
          reapply();
        }
        return;
      }
      if (panner === null) {
        panner = context.createPanner();
        panner.panningModel = "HRTF";
        panner.rolloffFactor = 0;
        target.setAudioPlugins!([panner]);
        reapply();
      }
      const p = positionOf(angleOf(identity, read));
      const now = context.currentTime;
      panner.positionX.setTargetAtTime(p.x, now, MOVE_S);
      panner.positionY.setTargetAtTime(p.y, now, MOVE_S);
      panner.positionZ.setTargetAtTime(p.z, now, MOVE_S);
    };
    apply();
    events.addEventListener("zv:studio", apply);
    return () => {
      events.removeEventListener("zv:studio", apply);
      if (panner !== null) {
        panner = null;
        try {
          target.setAudioPlugins!([]);
        } catch {
          // The track is going away.
        }
      }
    };
  };
}
