// The channel header's actions: the slow-mode badge, the pins button and,
// for those who may manage the channel, its settings.
import { Pin, Settings, Timer } from "lucide-preact";
import { useState } from "preact/hooks";
import type { CategoryRecord, ChannelRecord, SpaceMember } from "../../net";
import { ChannelSettingsDialog } from "./ChannelSettingsDialog";
import { canManageChannel, slowmodeText } from "./permissions";

export interface HeaderActionsProps {
  channel: ChannelRecord;
  members: readonly SpaceMember[];
  categories: readonly CategoryRecord[];
  owner: boolean;
  moderator: boolean;
  /** The signed-in user's membership, for the rights fallback. */
  ownMember: SpaceMember | undefined;
  pinsOpen: boolean;
  onTogglePins(): void;
  onChannelUpdated(channel: ChannelRecord): void;
  onMembersReload(): void;
}

export function slowmodeTitle(seconds: number): string {
  return `Медленный режим: ${seconds} сек.`;
}

export function HeaderActions(props: HeaderActionsProps) {
  const { channel } = props;
  const [settings, setSettings] = useState(false);
  const slow = channel.slowmode_seconds;
  return (
    <div class="channel-actions">
      {slow > 0 && (
        <span class="channel-slowmode" title={slowmodeTitle(slow)} aria-label={slowmodeTitle(slow)}>
          <Timer size={14} aria-hidden="true" /> {slowmodeText(slow)}
        </span>
      )}
      <button
        type="button"
        class={"zv-icon-button" + (props.pinsOpen ? " active" : "")}
        aria-label="Закреплённые сообщения"
        title="Закреплённые сообщения"
        aria-pressed={props.pinsOpen}
        onClick={props.onTogglePins}
      >
        <Pin size={16} aria-hidden="true" />
      </button>
      {canManageChannel(channel, props.ownMember) && (
        <button type="button" class="zv-icon-button" aria-label="Настройки канала" title="Настройки канала" onClick={() => setSettings(true)}>
          <Settings size={16} aria-hidden="true" />
        </button>
      )}
      {settings && (
        <ChannelSettingsDialog
          key={channel.id}
          channel={channel}
          members={props.members}
          owner={props.owner}
          categories={props.categories}
          onChannelUpdated={props.onChannelUpdated}
          onMembersReload={props.onMembersReload}
          onClose={() => setSettings(false)}
        />
      )}
    </div>
  );
}
