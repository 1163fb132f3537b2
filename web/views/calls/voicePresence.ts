// Who is in the space's other voice channels: read at once, every 15 s and
// when the page shows again; never while hidden or at home.
import { ApiClient } from "../../net";

export const VOICE_PRESENCE_MS = 15_000;
const MAX_MEMBERS = 200;
const MAX_TEXT = 128;

export interface VoiceMember {
  identity: string;
  name: string;
  muted: boolean;
  screen_sharing: boolean;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" && value.length <= MAX_TEXT ? value : null;
}

/** The usable entries of a presence answer; a malformed entry is left out, not the list. */
export function readVoiceMembers(participants: readonly unknown[]): VoiceMember[] {
  const out: VoiceMember[] = [];
  const seen = new Set<string>();
  for (const entry of participants.slice(0, MAX_MEMBERS)) {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const e = entry as Record<string, unknown>;
    const identity = text(e.identity);
    if (identity === null || seen.has(identity)) continue;
    seen.add(identity);
    out.push({ identity, name: text(e.name) ?? identity, muted: e.muted === true, screen_sharing: e.screen_sharing === true });
  }
  return out;
}

export type VoicePresenceMap = ReadonlyMap<string, readonly VoiceMember[]>;

export interface VoicePresenceOptions {
  onChange(map: VoicePresenceMap): void;
  read?(channelId: string): Promise<{ participants: unknown[] }>;
  doc?: Document;
}

export class VoicePresencePoller {
  readonly #options: VoicePresenceOptions;
  readonly #doc: Document;
  #channels: readonly string[] = [];
  #enabled = false;
  #timer: ReturnType<typeof setInterval> | undefined;
  #generation = 0;
  readonly #onVisibility = () => {
    if (!this.#doc.hidden) this.#poll();
  };

  constructor(options: VoicePresenceOptions) {
    this.#options = options;
    this.#doc = options.doc ?? document;
    this.#doc.addEventListener("visibilitychange", this.#onVisibility);
  }

  /** The voice channels of the selected space; `enabled` is false at home. */
  update(channelIds: readonly string[], enabled: boolean): void {
    const same = enabled === this.#enabled && channelIds.length === this.#channels.length && channelIds.every((id, i) => id === this.#channels[i]);
    if (same) return;
    this.#channels = [...channelIds];
    this.#enabled = enabled;
    clearInterval(this.#timer);
    this.#timer = undefined;
    this.#generation += 1;
    if (!enabled || channelIds.length === 0) {
      this.#options.onChange(new Map());
      return;
    }
    this.#timer = setInterval(() => this.#poll(), VOICE_PRESENCE_MS);
    this.#poll();
  }

  #poll(): void {
    if (!this.#enabled || this.#doc.hidden || this.#channels.length === 0) return;
    const generation = this.#generation;
    const read = this.#options.read ?? ((id: string) => ApiClient.voicePresence(id));
    const channels = this.#channels;
    void Promise.all(
      channels.map((id) =>
        read(id).then(
          (answer) => readVoiceMembers(answer.participants),
          // A failure counts as nobody there.
          () => [] as VoiceMember[],
        ),
      ),
    ).then((lists) => {
      if (generation !== this.#generation) return;
      this.#options.onChange(new Map(channels.map((id, i) => [id, lists[i]])));
    });
  }

  dispose(): void {
    this.#generation += 1;
    clearInterval(this.#timer);
    this.#doc.removeEventListener("visibilitychange", this.#onVisibility);
  }
}
