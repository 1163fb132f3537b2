// The room label under a voice channel's row while someone is inside.
import type { ChannelRecord } from "../../net";
import { useWorkspaceCallsContext } from "../calls";
import { useRoomLabel } from "./useRoomLabel";

export function RoomLabel({ channel }: { channel: ChannelRecord }) {
  const calls = useWorkspaceCallsContext();
  const here = calls !== null && calls.state.connected && calls.state.channelId === channel.id;
  const members = here ? calls.state.participants.length : (calls?.voicePresence.get(channel.id)?.length ?? 0);
  const label = useRoomLabel(channel.id, channel.kind === "voice" && members > 0);
  if (!label || members === 0) return null;
  return <p class="voice-room-label">{label}</p>;
}
