// The workspace's slots for features that arrive with their own Parts. A slot
// that is null has no entry point on screen yet (no button opens nothing);
// a feature fills its slot with its component and the frame wires it in.
import type { ComponentType } from "preact";
import type { ChannelRecord, UnreadRecord, UserRecord } from "../net";
import { NotificationSettings, type NotificationSettingsProps } from "../notifications/NotificationSettings";
import { ProfileDialog } from "../views/profile/ProfileDialog";
import type { PresenceFields, ProfileFields } from "../views/profile/profileForm";
import type { OwnPresence } from "./presence";
import { ScheduledMessagesPanel } from "../views/scheduledQueue/index.ts";
import { HomeView } from "../views/home/HomeView";
import { CallDock } from "../views/calls/CallDock";
import { SavedPanel } from "../views/saved/SavedPanel";
import { ForumView, type ForumProps } from "../views/forum/ForumView";
import { QuickSwitcher, type QuickSwitcherProps } from "../views/switcher/QuickSwitcher";
import type { NavigationTarget } from "./navigation";
import { CommunitySettingsDialog, type CommunitySettingsProps } from "../views/communitySettings/CommunitySettingsDialog";
import type { HomeViewProps } from "./homeProps";
import { ThreadWorkspace } from "../views/threads/index.ts";
import { Island, type IslandProps } from "../views/island/index.ts";
import { VoiceStage } from "../views/voiceRoom/index.ts";

export type { IslandProps };
export type { CommunitySettingsProps, ForumProps, HomeViewProps, NavigationTarget, NotificationSettingsProps, QuickSwitcherProps };


export interface ChannelPaneProps {
  channel: ChannelRecord;
  user: UserRecord;
}

/** A voice channel's stage also toggles the channel's text chat beside it. */
export interface VoiceStageProps extends ChannelPaneProps {
  chatOpen?: boolean;
  onToggleChat?(): void;
}

/** The thread area also gets the channel's unread counts and the moderation right. */
export interface ThreadAreaProps extends ChannelPaneProps {
  unread?: UnreadRecord | null;
  canModerate?: boolean;
  /** A root deleted on the channel socket: its open panel closes. */
  deletedRootId?: string | null;
  /** Changes when access is revoked: the whole area resets. */
  resetSignal?: number;
  /** A call is active: no voice recording in a thread. */
  voiceBusy?: boolean;
}

export interface DialogProps {
  user: UserRecord;
  onClose(): void;
}

/** The profile dialog: it collects and checks; the workspace saves. */
export interface ProfileSettingsProps extends DialogProps {
  presence: OwnPresence | null;
  /** null while not yet known. */
  presenceSupported: boolean | null;
  theme: string;
  busy: boolean;
  error: string;
  onSave(profile: ProfileFields, presence: PresenceFields): void;
  onTheme(theme: string): void;
}

export interface NavigatingProps extends DialogProps {
  onNavigate(target: NavigationTarget): void;
}

export interface WorkspaceFeatures {
  /** Home: friends, groups and personal conversations. */
  home: ComponentType<HomeViewProps> | null;
  /** The thread area beside a text channel's messages. */
  threadArea: ComponentType<ThreadAreaProps> | null;
  /** A forum channel's topics, shown instead of messages and composer. */
  forum: ComponentType<ForumProps> | null;
  /** A voice channel's stage. */
  voiceStage: ComponentType<VoiceStageProps> | null;
  /** The call dock (side bar) and the rail's call tools. */
  callDock: ComponentType<{ user: UserRecord; place?: "rail" | "sidebar" }> | null;
  /** The island: call and inbox widget of the rail. */
  island: ComponentType<IslandProps> | null;
  /** Ctrl+K and "Каналы и чаты". */
  quickSwitcher: ComponentType<QuickSwitcherProps> | null;
  /** "Отложенные сообщения" on the rail. */
  scheduledMessages: ComponentType<DialogProps> | null;
  /** "Избранное" on the rail. */
  saved: ComponentType<DialogProps> | null;
  /** "Настройки профиля" of the user panel, with its settings sections. */
  profileSettings: ComponentType<ProfileSettingsProps> | null;
  /** "Уведомления и звуки". */
  notificationSettings: ComponentType<NotificationSettingsProps> | null;
  /** The community's settings from its header. */
  communitySettings: ComponentType<CommunitySettingsProps> | null;
}

export const workspaceFeatures: WorkspaceFeatures = {
  home: HomeView,
  threadArea: ThreadWorkspace,
  forum: ForumView,
  voiceStage: VoiceStage,
  callDock: CallDock,
  island: Island,
  quickSwitcher: QuickSwitcher,
  scheduledMessages: ScheduledMessagesPanel,
  saved: SavedPanel,
  profileSettings: ProfileDialog,
  notificationSettings: NotificationSettings,
  communitySettings: CommunitySettingsDialog,
};
