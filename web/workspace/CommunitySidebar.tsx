// The side bar of an open community: its menu, the scene banner, the quick
// switcher's trigger and the channel list.
import type { ComponentChildren } from "preact";
import type { CategoryRecord, ChannelKind, ChannelRecord, SpaceRecord, UnreadRecord } from "../net";
import { ChannelList, CommunityMenu, type ChannelLayout, type CommunitySettingsSection, type NewChannelKind } from "../views/channels";
import { SceneBanner, type SpaceScene } from "../views/scenes";

export type { CommunitySettingsSection, NewChannelKind };

export interface CommunitySidebarProps {
  space: SpaceRecord;
  channels: readonly ChannelRecord[];
  categories: readonly CategoryRecord[];
  unread: ReadonlyMap<string, UnreadRecord>;
  activeChannelId: string | null;
  connectedChannelId?: string | null;
  /** The stored collapsed sections of this space. */
  storageKey: string;
  loading: boolean;
  inviteCopied: boolean;
  mayManage: boolean;
  isOwner: boolean;
  scene: SpaceScene;
  onSelect(channel: ChannelRecord): void;
  onCopyInvite(): void;
  onCreateChannel(kind: NewChannelKind, categoryId: string | null): void;
  onSaveLayout(layout: ChannelLayout): Promise<void>;
  onOpenSettings?: ((section: CommunitySettingsSection) => void) | null;
  onCategorySettings?: ((category: CategoryRecord) => void) | null;
  onChannelSettings?: ((channel: ChannelRecord) => void) | null;
  onQuickSwitch?: (() => void) | null;
  renderVoiceMembers?: ((channel: ChannelRecord) => ComponentChildren) | null;
  /** The temporary-room creator, under the scene banner. */
  tempRooms?: ComponentChildren;
}

export function CommunitySidebar(props: CommunitySidebarProps) {
  return (
    <div class="zv-community">
      <CommunityMenu
        space={props.space}
        mayManage={props.mayManage}
        isOwner={props.isOwner}
        inviteCopied={props.inviteCopied}
        onCopyInvite={props.onCopyInvite}
        onCreateChannel={(kind) => props.onCreateChannel(kind, null)}
        onOpenSettings={props.onOpenSettings}
      />
      <SceneBanner scene={props.scene} />
      {props.tempRooms}
      {props.onQuickSwitch && (
        <button type="button" class="zv-switch-trigger" onClick={props.onQuickSwitch}>
          <span>Каналы и чаты</span>
          <kbd>Ctrl K</kbd>
        </button>
      )}
      <ChannelList
        channels={props.channels}
        categories={props.categories}
        activeChannelId={props.activeChannelId}
        connectedChannelId={props.connectedChannelId ?? null}
        mayManage={props.mayManage}
        storageKey={props.storageKey}
        unread={props.unread}
        loading={props.loading}
        onSelect={props.onSelect}
        onCreateChannel={(kind: ChannelKind, categoryId) => props.onCreateChannel(kind, categoryId)}
        onChannelSettings={props.onChannelSettings}
        onCategorySettings={props.onCategorySettings}
        onSaveLayout={props.onSaveLayout}
        renderVoiceMembers={props.renderVoiceMembers}
      />
    </div>
  );
}
