// Preact forms of the profile cache: re-render on every invalidation, and
// hold a picture for as long as the component shows it.
import { useEffect, useState } from "preact/hooks";
import { profileCache, type ProfileCache } from "../../net/profiles.ts";

/** The cache's pictures version; the component re-renders when it changes. */
export function usePicturesVersion(cache: ProfileCache = profileCache): number {
  const [version, setVersion] = useState(cache.version);
  useEffect(() => {
    setVersion(cache.version);
    return cache.subscribe(() => setVersion(cache.version));
  }, [cache]);
  return version;
}

/** The object URL of the picture while this component shows it, else "". */
export function useProfilePicture(pictureId: string | null | undefined, cache: ProfileCache = profileCache): string {
  const version = usePicturesVersion(cache);
  const [, setReady] = useState(0);
  useEffect(() => {
    if (!pictureId) return;
    return cache.displayPicture(pictureId, () => setReady((n) => n + 1));
  }, [pictureId, version, cache]);
  return pictureId ? cache.profilePictureUrl(pictureId) : "";
}
