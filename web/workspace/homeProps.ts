// What the workspace hands the home view (kept apart from the slots, which
// import the view itself).
import type { SocketStatus, UserRecord } from "../net";
import type { Presence } from "./presence";
import type { DirectUnreadSignal, IncomingCall } from "./socialEvents";

export interface HomeViewProps {
  user: UserRecord;
  incomingCall: IncomingCall | null;
  /** Acknowledges the incoming call once the view took it. */
  onIncomingCallTaken(): void;
  /** Grows when the social overview should be read again. */
  socialRefresh: number;
  unreadSignal: DirectUnreadSignal | null;
  socialStatus: SocketStatus;
  /** A conversation to open (a clicked notification); a new sequence each time. */
  target: { id: string; sequence: number } | null;
  /** The conversation on screen, or null. */
  onOpenConversation(id: string | null): void;
  presence: ReadonlyMap<string, Presence>;
  /** Presence the social overview carried, by user id. */
  onPresence(found: Map<string, unknown>): void;
  /** The side bar's place for the section's list. */
  side: HTMLElement | null;
  /** The saved-copies view covers home. */
  savedShown: boolean;
  /** "К сообщениям": closes the saved-copies view. */
  onCloseSaved?: () => void;
  onQuickSwitch: (() => void) | null;
  /** Starts a personal call; null while calls are not available. */
  startCall: ((conversationId: string, name: string, notify: boolean) => Promise<void>) | null;
}
