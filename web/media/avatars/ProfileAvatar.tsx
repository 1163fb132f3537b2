// The avatar of every list: the user's colour and initials, replaced by the
// profile picture and ringed by the profile finish once the profile cache
// has them. Failures keep the initials.
import { useEffect, useState } from "preact/hooks";
import { useAccountRevision } from "../../net/hooks.ts";
import { isUuid } from "../../net/ids.ts";
import { profileCache, type ProfileRecord } from "../../net/profiles.ts";
import { TokenStore } from "../../net/tokens.ts";
import { profileFinish } from "./finish.ts";
import { usePicturesVersion, useProfilePicture } from "./useProfilePicture.ts";
import "./avatars.css";

export interface AvatarUser {
  id: string;
  username: string;
  display_name: string;
  avatar_color: string | null;
}

export interface ProfileAvatarProps {
  user: AvatarUser;
  size?: number;
  /** A presence dot with this status. */
  status?: string;
}

const COLOR = /^#[0-9a-fA-F]{3,8}$/;

export function avatarInitials(user: AvatarUser): string {
  const name = user.display_name.trim() || user.username;
  return Array.from(name).slice(0, 2).join("").toUpperCase() || "?";
}

interface Loaded {
  userId: string;
  generation: number;
  version: number;
  record: ProfileRecord;
}

export function ProfileAvatar({ user, size = 38, status }: ProfileAvatarProps) {
  const revision = useAccountRevision();
  const version = usePicturesVersion();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [failed, setFailed] = useState("");
  const signedIn = TokenStore.read() !== null;

  useEffect(() => {
    if (!signedIn || user.username === "group" || !isUuid(user.id)) return;
    const controller = new AbortController();
    const token = TokenStore.read();
    const generation = profileCache.generation;
    const userId = user.id;
    profileCache.readProfile(userId, controller.signal).then(
      (record) => {
        if (controller.signal.aborted || TokenStore.read() !== token || profileCache.generation !== generation) return;
        setLoaded({ userId, generation, version: profileCache.version, record });
      },
      () => {},
    );
    return () => controller.abort();
  }, [user.id, user.username, signedIn, revision, version]);

  const current =
    loaded !== null &&
    loaded.userId === user.id &&
    loaded.generation === profileCache.generation &&
    loaded.version === profileCache.version
      ? loaded.record
      : null;
  const url = useProfilePicture(current?.assets.avatar ?? null);
  const ring = current ? profileFinish(current.banner_color) : null;
  const picture = url && url !== failed ? url : "";

  return (
    <span
      class={"zv-avatar" + (picture ? " zv-avatar--picture" : "")}
      aria-hidden="true"
      data-ring={ring ?? undefined}
      style={{
        width: size + "px",
        height: size + "px",
        fontSize: Math.round(size * 0.38) + "px",
        background: user.avatar_color && COLOR.test(user.avatar_color) ? user.avatar_color : "#5865f2",
      }}
    >
      {picture ? <img class="zv-avatar-img" src={picture} alt="" draggable={false} onError={() => setFailed(picture)} /> : avatarInitials(user)}
      {status && <span class="zv-avatar-dot" data-status={status} />}
    </span>
  );
}
