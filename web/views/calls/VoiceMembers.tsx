// A voice channel's members under its row: the call's participants for the
// connected channel, the polled presence for the others.
import { MicOff } from "lucide-preact";
import { useState } from "preact/hooks";
import type { ChannelRecord } from "../../net";
import { useWorkspaceCallsContext } from "./useWorkspaceCalls";

interface Row {
  identity: string;
  name: string;
  muted: boolean;
  speaking: boolean;
  sharing: boolean;
  /** A remote participant of the call: its volume can be set. */
  volume: number | null;
}

export function VoiceMembers({ channel }: { channel: ChannelRecord }) {
  const calls = useWorkspaceCallsContext();
  const [open, setOpen] = useState<string | null>(null);
  if (!calls || channel.kind !== "voice") return null;
  const { state } = calls;
  const here = state.connected && state.channelId === channel.id;
  const rows: Row[] = here
    ? state.participants.map((p) => ({
        identity: p.identity,
        name: p.name,
        muted: p.muted,
        speaking: p.isSpeaking,
        sharing: state.screenShares.some((s) => s.participantIdentity === p.identity && s.source === "screen"),
        volume: p.isLocal ? null : p.volume,
      }))
    : (calls.voicePresence.get(channel.id) ?? []).map((m) => ({
        identity: m.identity,
        name: m.name,
        muted: m.muted,
        speaking: false,
        sharing: m.screen_sharing,
        volume: null,
      }));
  const setVolume = (identity: string, volume: number) => calls.engine.setParticipantVolume(identity, volume);
  if (rows.length === 0) return null;
  return (
    <ul class="voice-members" aria-label={"В канале " + channel.name}>
      {rows.map((r) => (
        <li key={r.identity} class={"voice-member" + (r.speaking ? " speaking" : "")} data-speaking={r.speaking ? "" : undefined}>
          <span class="voice-member-avatar" aria-hidden="true">
            {Array.from(r.name).slice(0, 2).join("").toUpperCase()}
          </span>
          {r.volume === null ? (
            <span class="voice-member-name">{r.name}</span>
          ) : (
            <button type="button" class="voice-member-name" aria-expanded={open === r.identity} onClick={() => setOpen(open === r.identity ? null : r.identity)}>
              {r.name}
            </button>
          )}
          {r.sharing && (
            <button type="button" class="voice-member-flag" title={"Смотреть трансляцию: " + r.name} aria-label={"Смотреть трансляцию: " + r.name} onClick={() => void calls.watchStream(channel, r.identity)}>
              LIVE
            </button>
          )}
          {r.muted && <MicOff size={12} aria-label="Микрофон выключен" />}
          {r.volume !== null && open === r.identity && (
            <div class="voice-member-panel">
              <input
                type="range"
                min={0}
                max={200}
                step={5}
                value={Math.round(r.volume * 100)}
                aria-label={"Громкость " + r.name}
                onInput={(e) => setVolume(r.identity, Number(e.currentTarget.value) / 100)}
              />
              <span>{Math.round(r.volume * 100)}%</span>
              <button type="button" onClick={() => setVolume(r.identity, r.volume === 0 ? 1 : 0)}>
                {r.volume === 0 ? "Включить звук" : "Заглушить"}
              </button>
            </div>
          )}
        </li>
      ))}
    </ul>
  );
}
