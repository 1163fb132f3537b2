// What the workspace does with each frame of the social socket.
import type { CallerRecord, JsonObject, SocialFrame } from "../net";

export interface VoiceInvite {
  channel_id: string;
  space_id: string;
  caller: CallerRecord;
  channel_name: string;
}

export interface IncomingCall {
  conversationId: string;
  caller: CallerRecord;
}

export interface DirectUnreadSignal {
  sequence: number;
  conversationId: string;
  unreadCount: number;
}

export interface SocialHandlers {
  /** A thread event was taken by the threads (the workspace bumps its summaries). */
  threadEvent(frame: JsonObject): void;
  ownProfileAssets(): void;
  messageNotification(frame: JsonObject): void;
  presenceSnapshot(self: unknown, users: unknown): void;
  presenceChanged(userId: string, presence: unknown): void;
  voiceInvite(invite: VoiceInvite): void;
  incomingCall(call: IncomingCall): void;
  /** The social overview is read again. */
  socialRefresh(): void;
  notice(text: string): void;
  /** Spaces and channels are read again. */
  communityChanged(): void;
  /** The unread counts are read again. */
  unreadChanged(): void;
  directUnread(signal: DirectUnreadSignal): void;
}

let sequence = 0;

function fire(name: string, detail?: unknown): void {
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

export function handleSocialFrame(frame: SocialFrame, userId: string, on: SocialHandlers): void {
  switch (frame.type) {
    case "thread":
      on.threadEvent(frame.frame);
      return;
    case "scene_changed":
      fire("zv:scene");
      return;
    case "call_transfer_changed":
      fire("zv:transfer");
      return;
    case "soundboard_play":
      fire("zanvo:soundboard", frame.frame);
      return;
    case "profile_assets_changed":
      if (frame.user_id === userId) on.ownProfileAssets();
      return;
    case "message_notification":
      on.messageNotification(frame.frame);
      return;
    case "presence_snapshot":
      on.presenceSnapshot(frame.self, frame.users);
      return;
    case "presence_changed":
      on.presenceChanged(frame.user_id, frame.presence);
      return;
    case "voice_invite":
      on.voiceInvite({ channel_id: frame.channel_id, space_id: frame.space_id, caller: frame.caller, channel_name: frame.channel_name });
      return;
    case "incoming_call":
      on.incomingCall({ conversationId: frame.conversation_id, caller: frame.caller });
      return;
    case "friend_request":
    case "friend_accepted":
    case "social_changed":
      on.socialRefresh();
      if (frame.type === "social_changed") {
        fire("zanvo:social-refresh");
        fire("zanvo:thread-resync");
      }
      if (frame.message) on.notice(frame.message);
      return;
    case "community_changed":
      on.communityChanged();
      fire("zanvo:thread-resync");
      return;
    case "channel_activity":
    case "channel_read":
      on.unreadChanged();
      return;
    case "direct_unread":
    case "direct_read":
      if (frame.conversation_id !== null && frame.unread_count !== null) {
        on.directUnread({ sequence: ++sequence, conversationId: frame.conversation_id, unreadCount: frame.unread_count });
      } else on.socialRefresh();
      return;
  }
}
