// A voice channel's members under its row: the call's participants for the
// connected channel, the polled presence for the others.
import { MicOff } from "lucide-preact";
import type { ChannelRecord } from "../../net";
import { useWorkspaceCallsContext } from "./useWorkspaceCalls";

interface Row {
  identity: string;
  name: string;
  muted: boolean;
  speaking: boolean;
  sharing: boolean;
}

export function VoiceMembers({ channel }: { channel: ChannelRecord }) {
  const calls = useWorkspaceCallsContext();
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
      }))
    : (calls.voicePresence.get(channel.id) ?? []).map((m) => ({ identity: m.identity, name: m.name, muted: m.muted, speaking: false, sharing: m.screen_sharing }));
  if (rows.length === 0) return null;
  return (
    <ul class="voice-members" aria-label={"В канале " + channel.name}>
      {rows.map((r) => (
        <li key={r.identity} class={"voice-member" + (r.speaking ? " speaking" : "")} data-speaking={r.speaking ? "" : undefined}>
          <span class="voice-member-avatar" aria-hidden="true">
            {Array.from(r.name).slice(0, 2).join("").toUpperCase()}
          </span>
          <span class="voice-member-name">{r.name}</span>
          {r.sharing && <span class="voice-member-flag">LIVE</span>}
          {r.muted && <MicOff size={12} aria-label="Микрофон выключен" />}
        </li>
      ))}
    </ul>
  );
}
