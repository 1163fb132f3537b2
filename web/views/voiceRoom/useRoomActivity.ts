// The room state of one voice channel while its panel exists: one read at a
// time on the schedule of the watch, writes one at a time that supersede reads.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, isAbortError } from "../../net";
import { pollDelay, readRoom, roomLabel, ROOM_REFRESH_FAILED, ROOM_UPDATE_FAILED, skipRead, writeRoom, type RoomState, type RoomUpdate } from "./activity";

export interface RoomActivity {
  state: RoomState | null;
  error: string;
  busy: boolean;
  /** Resolves true when the server took the update. */
  write(update: RoomUpdate): Promise<boolean>;
  refresh(): void;
}

const isEco = () => document.documentElement.hasAttribute("data-zv-eco");

export function useRoomActivity(channelId: string, videoLoaded: boolean): RoomActivity {
  const [state, setState] = useState<RoomState | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const seq = useRef(0);
  const reading = useRef(false);
  const writing = useRef(false);
  const loaded = useRef(videoLoaded);
  loaded.current = videoLoaded;
  const current = useRef<RoomState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const apply = (s: RoomState) => {
    current.current = s;
    setState(s);
    window.dispatchEvent(new CustomEvent("zanvo:room-status", { detail: { id: channelId, label: roomLabel(s) } }));
  };

  const schedule = () => {
    if (timer.current) clearTimeout(timer.current);
    if (!alive.current) return;
    const delay = pollDelay({ videoLoaded: loaded.current, eco: isEco(), watching: current.current?.watch != null });
    timer.current = setTimeout(read, delay);
  };

  const read = () => {
    if (!alive.current || reading.current) return;
    if (skipRead(document.visibilityState === "hidden", loaded.current)) return schedule();
    reading.current = true;
    const mine = ++seq.current;
    readRoom(channelId).then(
      (s) => {
        if (mine !== seq.current || !alive.current) return;
        if (s) apply(s);
        setError("");
      },
      (e) => {
        if (mine !== seq.current || !alive.current || isAbortError(e)) return;
        setError(ROOM_REFRESH_FAILED);
      },
    ).finally(() => {
      reading.current = false;
      if (mine === seq.current) schedule();
    });
  };

  useEffect(() => {
    alive.current = true;
    current.current = null;
    setState(null);
    read();
    return () => {
      alive.current = false;
      seq.current++;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [channelId]);

  // A video loaded or unloaded changes the delay at once.
  useEffect(() => schedule(), [videoLoaded]);

  const write = async (update: RoomUpdate): Promise<boolean> => {
    if (writing.current) return false;
    writing.current = true;
    setBusy(true);
    seq.current++;
    reading.current = false;
    try {
      const s = await writeRoom(channelId, update);
      if (!alive.current) return false;
      if (s) apply(s);
      setError("");
      return true;
    } catch (e) {
      if (alive.current && !isAbortError(e)) setError(errorText(e, ROOM_UPDATE_FAILED));
      return false;
    } finally {
      writing.current = false;
      if (alive.current) {
        setBusy(false);
        schedule();
      }
    }
  };

  return { state, error, busy, write, refresh: read };
}
