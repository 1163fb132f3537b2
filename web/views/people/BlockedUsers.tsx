// The users the signed-in user has blocked, with unblocking. Read when shown
// and again on every "zanvo:social-refresh".
import "./people.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, TokenStore, type UserRecord } from "../../net";
import { PeopleApi } from "./api";
import { SOCIAL_REFRESH_EVENT, socialRefresh } from "./profileCard";
import { UserNameLink } from "./UserNameLink";

export function BlockedUsers() {
  const [list, setList] = useState<UserRecord[] | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const reads = useRef(0);
  const running = useRef(false);

  useEffect(() => {
    let alive = true;
    let controller: AbortController | null = null;
    const load = () => {
      controller?.abort();
      const own = new AbortController();
      controller = own;
      const read = ++reads.current;
      const token = TokenStore.read();
      PeopleApi.blocks(own.signal).then(
        (users) => {
          if (!alive || read !== reads.current || TokenStore.read() !== token) return;
          setList(users);
          setError("");
        },
        (failure: unknown) => {
          if (!alive || read !== reads.current || (failure as { name?: unknown })?.name === "AbortError") return;
          setError(errorText(failure, "Ошибка"));
        },
      );
    };
    load();
    window.addEventListener(SOCIAL_REFRESH_EVENT, load);
    return () => {
      alive = false;
      controller?.abort();
      window.removeEventListener(SOCIAL_REFRESH_EVENT, load);
    };
  }, []);

  const unblock = async (userId: string) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await PeopleApi.setBlocked(userId, false);
      socialRefresh();
    } catch (failure) {
      setError(errorText(failure, "Ошибка"));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <details class="zv-blocked" aria-label="Заблокированные пользователи" open>
      <summary>
        Заблокированные <span class="zv-blocked-count">{list?.length ?? 0}</span>
      </summary>
      <p class="zv-blocked-note">
        Скрывает сообщения, личные звонки и заявки в друзья. В общих голосовых каналах и групповых звонках участники всё ещё могут слышать друг друга.
      </p>
      {list && list.length === 0 && <p class="zv-blocked-empty">Список пуст</p>}
      {list && list.length > 0 && (
        <ul class="zv-blocked-list">
          {list.map((u) => (
            <li key={u.id}>
              <UserNameLink user={u} />
              <button type="button" class="zv-button" disabled={busy} onClick={() => void unblock(u.id)}>
                Разблокировать
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && (
        <p class="zv-dialog-error" role="alert">
          {error}
        </p>
      )}
    </details>
  );
}
