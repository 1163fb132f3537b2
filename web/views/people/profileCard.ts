// How any view opens a user's profile card without knowing where it lives.
export const PROFILE_EVENT = "zanvo:profile";
export const SOCIAL_REFRESH_EVENT = "zanvo:social-refresh";

export interface ProfileRequest {
  userId: string;
  messageId: string | null;
}

/** Asks the workspace's card to show `userId` (opened from `messageId` when given). */
export function openProfileCard(userId: string, messageId: string | null = null): void {
  window.dispatchEvent(new CustomEvent(PROFILE_EVENT, { detail: { userId, messageId } }));
}

/** The request an event carries, or null when it names no user. */
export function readProfileRequest(detail: unknown): ProfileRequest | null {
  if (typeof detail !== "object" || detail === null) return null;
  const { userId, messageId } = detail as { userId?: unknown; messageId?: unknown };
  if (typeof userId !== "string") return null;
  return { userId, messageId: typeof messageId === "string" ? messageId : null };
}

export function socialRefresh(): void {
  window.dispatchEvent(new Event(SOCIAL_REFRESH_EVENT));
}

export const TIMEOUT_CHOICES: readonly { minutes: number; label: string }[] = Object.freeze([
  { minutes: 10, label: "10 минут" },
  { minutes: 60, label: "1 час" },
  { minutes: 1_440, label: "1 день" },
  { minutes: 0, label: "Снять ограничение" },
]);
