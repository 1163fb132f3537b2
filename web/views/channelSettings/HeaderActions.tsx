// The channel header's actions: the slow-mode badge, the pins button and,
// for those who may manage the channel, its settings.
import { Pin, Settings, Timer } from "lucide-preact";
import type { ChannelRecord, SpaceMember } from "../../net";
import { canManageChannel, slowmodeText } from "./permissions";

export interface HeaderActionsProps {
  channel: ChannelRecord;
  /** The signed-in user's membership, for the rights fallback. */
  ownMember: SpaceMember | undefined;
  pinsOpen: boolean;
  onTogglePins(): void;
  /** Opens the settings dialog on top of the page (the workspace holds it, as the channel list opens it too). */
  onOpenSettings(): void;
}

export function slowmodeTitle(seconds: number): string {
  return `Медленный режим: ${seconds} сек.`;
}

export function HeaderActions(props: HeaderActionsProps) {
  const { channel } = props;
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
        <button type="button" class="zv-icon-button" aria-label="Настройки канала" title="Настройки канала" onClick={props.onOpenSettings}>
          <Settings size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
