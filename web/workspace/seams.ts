// Where later features hook into the workspace without UI of their own here:
// threads take their socket events, the notification centre its message and
// call notices, the sound player its sounds, the profile cache its pictures,
// calls their voice-room invitations.
// A feature that is built fills its default here; the others do nothing yet.
import type { SoundName } from "../media/sounds";
import type { JsonObject } from "../net";
import { invalidateProfiles } from "../net/profiles";
import { deliverThreadEvent } from "../threads";
import type { VoiceInvite } from "./socialEvents";

export interface WorkspaceSeams {
  /** Threads: true when the frame was a thread event they took. */
  deliverThreadEvent(frame: JsonObject): boolean;
  /** The notification centre: a "message_notification" frame of the social socket. */
  notifyMessage(frame: JsonObject): void;
  /** The notification centre: an incoming personal call. */
  notifyCall(conversationId: string, callerName: string): void;
  /** Interface sounds ("incoming-call", …), played at the user's notification volume. */
  playSound(name: SoundName): void;
  /** The profile cache: the user's own pictures changed. */
  ownProfileAssetsChanged(userId: string): void;
  /** Calls: an invitation into a voice room. */
  voiceInvite(invite: VoiceInvite): void;
}

export const defaultSeams: WorkspaceSeams = Object.freeze({
  deliverThreadEvent,
  notifyMessage: () => {},
  notifyCall: () => {},
  // Only the workspace's notification centre knows the volume; it fills this in.
  playSound: () => {},
  ownProfileAssetsChanged: (userId: string) => invalidateProfiles(userId),
  voiceInvite: () => {},
});
