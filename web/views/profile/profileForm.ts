// The profile dialog's fields, limits and what it hands to the workspace.
import type { UserRecord } from "../../net";
import { effectiveMode, presenceRequest, type OwnPresence, type PresenceMode } from "../../workspace/presence";

export const AVATAR_COLOURS: readonly string[] = Object.freeze(["#ff5ca8", "#ec5cff", "#c66bff", "#9d73ff", "#7e7cff", "#ff74c8"]);
export const DEFAULT_BANNER_COLOUR = "#6554c0";
export const NAME_LIMITS = [2, 64] as const;
export const USERNAME_LIMITS = [3, 32] as const;
export const USERNAME_PATTERN = "[A-Za-z0-9_.\\-]+";
export const BIO_LIMIT = 500;
export const GAMES_LIMIT = 200;

export interface ProfileFields {
  display_name: string;
  username: string;
  avatar_color: string;
  bio: string;
  favorite_games: string;
  banner_color: string;
}

export interface PresenceFields {
  mode: PresenceMode;
  custom_status: string | null;
}

export interface ProfileDraft extends ProfileFields {
  mode: PresenceMode;
  custom_status: string;
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

export function initialDraft(user: UserRecord, presence: OwnPresence | null): ProfileDraft {
  return {
    display_name: user.display_name ?? "",
    username: user.username ?? "",
    avatar_color: user.avatar_color ?? AVATAR_COLOURS[0],
    bio: user.bio ?? "",
    favorite_games: user.favorite_games ?? "",
    banner_color: user.banner_color && COLOUR.test(user.banner_color) ? user.banner_color : DEFAULT_BANNER_COLOUR,
    ...presenceDraft(presence),
  };
}

/** The presence fields as the server has them. */
export function presenceDraft(presence: OwnPresence | null): { mode: PresenceMode; custom_status: string } {
  return { mode: presence ? effectiveMode(presence) : "online", custom_status: presence?.custom_status ?? "" };
}

/** Long enough to save (the fields' own limits guard the rest). */
export function draftSavable(draft: ProfileDraft): boolean {
  return draft.display_name.trim().length >= NAME_LIMITS[0] && draft.username.trim().length >= USERNAME_LIMITS[0];
}

export function draftRequests(draft: ProfileDraft): { profile: ProfileFields; presence: PresenceFields } {
  return {
    profile: {
      display_name: draft.display_name.trim(),
      username: draft.username.trim(),
      avatar_color: draft.avatar_color,
      bio: draft.bio,
      favorite_games: draft.favorite_games,
      banner_color: draft.banner_color,
    },
    presence: presenceRequest(draft.mode, draft.custom_status),
  };
}
