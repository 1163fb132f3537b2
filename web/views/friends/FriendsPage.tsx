// The friends pages of the personal section: friends (all or online) with
// their filter, requests both ways, and the search for new friends. Every
// action reads the overview again; a failure keeps what was typed.
import "./friends.css";
import { Check, MessageSquare, Phone, Search, UserPlus, X } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import { AccountGuard, errorText } from "../../net";
import type { Presence } from "../../workspace/presence";
import { ProfileAvatar } from "../../media/avatars/ProfileAvatar";
import type { FriendEntry, HomeOverview, PersonRecord } from "../home/overview";
import { presenceLine, presenceOf } from "../home/people";
import { friendsApi, type FriendsApi } from "./api";
import {
  FRIEND_ACTION_FAILED,
  matchesFriend,
  modeFriends,
  PAGE_TITLES,
  relationOf,
  SEARCH_FAILED,
  SEARCH_MIN,
  type FriendsMode,
} from "./friends";

export interface FriendsPageProps {
  mode: FriendsMode;
  overview: HomeOverview;
  presence: ReadonlyMap<string, Presence>;
  onMode(mode: FriendsMode): void;
  /** Reads the overview again (forced). */
  refresh(): Promise<unknown>;
  onMessage(userId: string): void;
  onCall(userId: string): void;
  api?: FriendsApi;
}

const nameOf = (u: PersonRecord) => u.display_name || u.username;

export function FriendsPage(props: FriendsPageProps) {
  const api = props.api ?? friendsApi;
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState("");
  const [filter, setFilter] = useState("");
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<PersonRecord[] | null>(null);
  const [searching, setSearching] = useState(false);
  const searchRun = useRef(0);

  /** One request at a time per entry; the notice is cleared first. */
  const act = async (key: string, call: () => Promise<void>) => {
    if (busy.has(key)) return;
    const snapshot = AccountGuard.snapshot();
    setBusy((b) => new Set(b).add(key));
    setNotice("");
    try {
      await call();
      if (!AccountGuard.isCurrent(snapshot)) return;
      await props.refresh();
    } catch (error) {
      if (AccountGuard.isCurrent(snapshot)) setNotice(errorText(error, FRIEND_ACTION_FAILED));
    } finally {
      if (AccountGuard.isCurrent(snapshot))
        setBusy((b) => {
          const next = new Set(b);
          next.delete(key);
          return next;
        });
    }
  };

  const search = async (e: Event) => {
    e.preventDefault();
    const q = query.trim();
    if (q.length < SEARCH_MIN || searching) return;
    const run = ++searchRun.current;
    const snapshot = AccountGuard.snapshot();
    setSearching(true);
    setNotice("");
    try {
      const found = await api.searchUsers(q);
      if (run === searchRun.current && AccountGuard.isCurrent(snapshot)) setResults(found);
    } catch (error) {
      if (run === searchRun.current && AccountGuard.isCurrent(snapshot)) setNotice(errorText(error, SEARCH_FAILED));
    } finally {
      if (run === searchRun.current) setSearching(false);
    }
  };

  const presence = (f: FriendEntry) => presenceOf(props.presence, f.user.id, f.presence);
  const { mode, overview } = props;

  let body;
  if (mode === "add") {
    body = (
      <section class="fr-add" aria-label="Найти друзей">
        <h3>Найти друзей</h3>
        <p class="fr-hint">Введите никнейм или имя пользователя Zanvo.</p>
        <form class="fr-search" onSubmit={search}>
          <input
            aria-label="Никнейм или имя"
            value={query}
            maxLength={80}
            placeholder="например, mira"
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
          <button type="submit" class="fr-primary" disabled={searching}>
            <Search size={15} aria-hidden="true" /> Найти
          </button>
        </form>
        {results && (
          <ul class="fr-list">
            {results.map((u) => {
              const relation = relationOf(overview, u.id);
              return (
                <li key={u.id} class="fr-card">
                  <ProfileAvatar user={u} size={36} />
                  <span class="fr-text">
                    <strong>{nameOf(u)}</strong>
                    <span class="fr-handle">@{u.username}</span>
                  </span>
                  {relation === "friend" ? (
                    <span class="fr-state">
                      <Check size={14} aria-hidden="true" /> Уже в друзьях
                    </span>
                  ) : relation === "requested" ? (
                    <span class="fr-state">Заявка отправлена</span>
                  ) : (
                    <button type="button" class="fr-primary" disabled={busy.has(u.id)} onClick={() => void act(u.id, () => api.sendFriendRequest(u.id))}>
                      <UserPlus size={14} aria-hidden="true" /> Добавить
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>
    );
  } else if (mode === "pending") {
    body = (
      <section class="fr-requests" aria-label="Заявки">
        <h3>Входящие — {overview.incoming.length}</h3>
        <ul class="fr-list">
          {overview.incoming.map((f) => (
            <li key={f.id} class="fr-card">
              <ProfileAvatar user={f.user} size={36} status={presence(f)?.status} />
              <span class="fr-text">
                <strong>{nameOf(f.user)}</strong>
                <span class="fr-handle">@{f.user.username}</span>
              </span>
              <button type="button" class="fr-primary" disabled={busy.has(f.id)} onClick={() => void act(f.id, () => api.acceptFriendRequest(f.id))}>
                <Check size={14} aria-hidden="true" /> Принять
              </button>
              <button
                type="button"
                class="fr-icon"
                aria-label={"Отклонить заявку от " + nameOf(f.user)}
                title={"Отклонить заявку от " + nameOf(f.user)}
                disabled={busy.has(f.id)}
                onClick={() => void act(f.id, () => api.deleteFriendship(f.id))}
              >
                <X size={15} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
        <h3>Исходящие — {overview.outgoing.length}</h3>
        <ul class="fr-list">
          {overview.outgoing.map((f) => (
            <li key={f.id} class="fr-card">
              <ProfileAvatar user={f.user} size={36} status={presence(f)?.status} />
              <span class="fr-text">
                <strong>{nameOf(f.user)}</strong>
                <span class="fr-handle">@{f.user.username}</span>
              </span>
              <span class="fr-state">Ожидает ответа</span>
              <button
                type="button"
                class="fr-icon"
                aria-label={"Отменить заявку для " + nameOf(f.user)}
                title={"Отменить заявку для " + nameOf(f.user)}
                disabled={busy.has(f.id)}
                onClick={() => void act(f.id, () => api.deleteFriendship(f.id))}
              >
                <X size={15} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      </section>
    );
  } else {
    const listed = modeFriends(overview.friends, mode, presence);
    const shown = listed.filter((f) => matchesFriend(f.user, filter));
    if (overview.friends.length === 0) {
      body = (
        <div class="fr-empty">
          <img src="./zanvo-chat-v4-192.png" width={64} height={64} alt="" />
          <h3>С кем хотите пообщаться?</h3>
          <p>Найдите друга по имени или нику, чтобы написать или позвонить.</p>
          <button type="button" class="fr-primary" onClick={() => props.onMode("add")}>
            Добавить друга
          </button>
        </div>
      );
    } else if (listed.length === 0) {
      body = (
        <div class="fr-empty">
          <h3>Сейчас никого нет в сети</h3>
          <button type="button" class="fr-secondary" onClick={() => props.onMode("all")}>
            Все друзья
          </button>
        </div>
      );
    } else {
      body = (
        <section aria-label={mode === "online" ? "В сети" : "Все друзья"}>
          <input
            class="fr-filter"
            aria-label="Поиск по друзьям"
            placeholder="Поиск по имени или нику"
            value={filter}
            maxLength={80}
            onInput={(e) => setFilter(e.currentTarget.value)}
          />
          <h3>
            {mode === "online" ? "В сети" : "Все друзья"} · {shown.length}
          </h3>
          {shown.length === 0 ? (
            <div class="fr-empty">
              <p>Никого не нашли</p>
              <button type="button" class="fr-secondary" onClick={() => setFilter("")}>
                Сбросить поиск
              </button>
            </div>
          ) : (
            <ul class="fr-list">
              {shown.map((f) => (
                <li key={f.id} class="fr-card">
                  <ProfileAvatar user={f.user} size={36} status={presence(f)?.status} />
                  <span class="fr-text">
                    <strong>{nameOf(f.user)}</strong>
                    <span class="fr-handle">{presenceLine(presence(f))}</span>
                  </span>
                  <button type="button" class="fr-icon" aria-label="Сообщение" title="Сообщение" onClick={() => props.onMessage(f.user.id)}>
                    <MessageSquare size={15} aria-hidden="true" />
                  </button>
                  <button type="button" class="fr-icon" aria-label="Позвонить" title="Позвонить" onClick={() => props.onCall(f.user.id)}>
                    <Phone size={15} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      );
    }
  }

  return (
    <section class="fr-page" aria-label={PAGE_TITLES[mode]}>
      <header class="fr-head">
        <h2>{PAGE_TITLES[mode]}</h2>
      </header>
      {notice && (
        <p class="fr-notice" role="alert">
          {notice}
        </p>
      )}
      {body}
    </section>
  );
}
