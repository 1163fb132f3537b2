// The community's temporary voice rooms: a quick room, a configured one, an
// invitation into the connected channel and its owner's lock.
import { useEffect, useRef, useState } from "preact/hooks";
import type { ChannelRecord, UserRecord } from "../../net";
import { isAbortError } from "../../net";
import "./tempRooms.css";
import {
  ACTION_FAILED,
  createTemporaryRoom,
  inviteToVoice,
  loadFriends,
  QUICK_ROOM,
  ROOM_MAX_PLACES,
  ROOM_MIN_PLACES,
  ROOM_NAME_LIMIT,
  roomRequest,
  BAD_ROOM_FORM,
  setRoomLocked,
} from "./api";

export interface TempRoomPanelProps {
  spaceId: string;
  userId: string;
  /** The voice channel of the current call, if any. */
  connected: ChannelRecord | null;
  /** A room this panel created: the workspace loads, selects and joins it. */
  onCreated(channelId: string): void;
  /** The connected room's lock changed on the server. */
  onChanged?: () => void;
}

export function TempRoomPanel(props: TempRoomPanelProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("Игровая комната");
  const [places, setPlaces] = useState(6);
  const [friends, setFriends] = useState<UserRecord[]>([]);
  const [friendId, setFriendId] = useState("");
  const latest = useRef(props);
  latest.current = props;
  // A result that arrives after the space changed or the panel went is dropped.
  const scope = useRef(0);
  useEffect(() => {
    scope.current += 1;
    setError("");
    setBusy(false);
  }, [props.spaceId]);
  useEffect(() => () => void (scope.current += 1), []);

  const connectedId = props.connected?.id ?? null;
  useEffect(() => {
    setFriendId("");
    if (connectedId === null) {
      setFriends([]);
      return;
    }
    const abort = new AbortController();
    loadFriends(abort.signal).then(
      (list) => setFriends(list),
      (e) => {
        if (abort.signal.aborted || isAbortError(e)) return;
        setFriends([]);
        setError(e instanceof Error && e.message ? e.message : ACTION_FAILED);
      },
    );
    return () => abort.abort();
  }, [props.spaceId, connectedId]);

  const run = async (action: () => Promise<string | null | void>, creates: boolean) => {
    if (busy) return;
    const mine = scope.current;
    setBusy(true);
    setError("");
    try {
      const id = await action();
      if (scope.current !== mine) return;
      // Only a room made here is joined: an invitation or lock answer never moves the call.
      if (creates && typeof id === "string") {
        setFormOpen(false);
        latest.current.onCreated(id);
      }
      if (!creates) latest.current.onChanged?.();
    } catch (e) {
      if (scope.current !== mine || isAbortError(e)) return;
      setError(e instanceof Error && e.message ? e.message : ACTION_FAILED);
    } finally {
      if (scope.current === mine) setBusy(false);
    }
  };

  const request = roomRequest(name, places);
  const connected = props.connected;
  const owner = connected !== null && connected.temporary_owner_id === props.userId;

  return (
    <section class="zv-temp-rooms" aria-label="Временные комнаты">
      <div class="zv-temp-quick">
        <button
          type="button"
          class="zv-button zv-button--primary"
          disabled={busy}
          onClick={() => void run(() => createTemporaryRoom(props.spaceId, QUICK_ROOM), true)}
        >
          {busy ? "Подключение…" : "Создать и войти"}
        </button>
        <span class="zv-temp-note">6 мест</span>
      </div>
      <button type="button" class="zv-button zv-temp-configure" aria-expanded={formOpen} onClick={() => setFormOpen((open) => !open)}>
        Настроить комнату
      </button>
      {formOpen && (
        <form
          class="zv-temp-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (request === null) {
              setError(BAD_ROOM_FORM);
              return;
            }
            void run(() => createTemporaryRoom(props.spaceId, request), true);
          }}
        >
          <label class="zv-dialog-field">
            <span>Название</span>
            <input name="temp_name" maxLength={ROOM_NAME_LIMIT} value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </label>
          <label class="zv-dialog-field">
            <span>Места</span>
            <input
              name="temp_places"
              type="number"
              min={ROOM_MIN_PLACES}
              max={ROOM_MAX_PLACES}
              step={1}
              value={places}
              onInput={(e) => setPlaces(e.currentTarget.valueAsNumber)}
            />
          </label>
          <p class="zv-temp-note">Удаляется после опустения. Новая комната ждёт подключения до 5 минут.</p>
          <button type="submit" class="zv-button zv-button--primary" disabled={busy || !name.trim()}>
            Создать
          </button>
        </form>
      )}
      {connected && (
        <div class="zv-temp-invite">
          <select aria-label="Друг для приглашения в голос" value={friendId} onChange={(e) => setFriendId(e.currentTarget.value)}>
            <option value="">Пригласить друга…</option>
            {friends.map((f) => (
              <option key={f.id} value={f.id}>
                {f.display_name || f.username}
              </option>
            ))}
          </select>
          <button
            type="button"
            class="zv-button"
            disabled={busy || !friendId}
            onClick={() => void run(() => inviteToVoice(connected.id, friendId), false)}
          >
            Пригласить
          </button>
        </div>
      )}
      {owner && connected && (
        <button
          type="button"
          class="zv-button zv-temp-lock"
          disabled={busy}
          onClick={() => void run(() => setRoomLocked(connected.id, !connected.is_private), false)}
        >
          {connected.is_private ? "Открыть комнату" : "Закрыть комнату"}
        </button>
      )}
      {error && (
        <p class="zv-dialog-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
