// The channel list's room label of a voice channel with members: read at once,
// then every 20 s (60 s in power saving), skipped while hidden, and updated
// from the stage's "zanvo:room-status".
import { useEffect, useState } from "preact/hooks";
import { labelDelay, readRoom, roomLabel } from "./activity";

export function useRoomLabel(channelId: string, hasMembers: boolean): string {
  const [label, setLabel] = useState("");
  useEffect(() => {
    const onStatus = (e: Event) => {
      const d = (e as CustomEvent).detail as { id?: unknown; label?: unknown } | null;
      if (d && d.id === channelId && typeof d.label === "string") setLabel(d.label);
    };
    window.addEventListener("zanvo:room-status", onStatus);
    return () => window.removeEventListener("zanvo:room-status", onStatus);
  }, [channelId]);
  useEffect(() => {
    if (!hasMembers) {
      setLabel("");
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const tick = () => {
      if (!live) return;
      const next = () => live && (timer = setTimeout(tick, labelDelay(document.documentElement.hasAttribute("data-zv-eco"))));
      if (document.visibilityState === "hidden") return next();
      readRoom(channelId).then(
        (s) => {
          if (live && s) setLabel(roomLabel(s));
        },
        () => {},
      ).finally(next);
    };
    tick();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [channelId, hasMembers]);
  return label;
}
