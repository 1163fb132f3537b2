// The profile card of any user: banner, avatar, names, game, bio and
// favourite games, and for other users blocking, a timeout in the open
// community and a report. Mounted once; "zanvo:profile" opens it.
import "./people.css";
import { Flag, Gamepad2, X } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, TokenStore, type UserRecord } from "../../net";
import { profileCache, type ProfileRecord } from "../../net/profiles";
import { ProfileAvatar } from "../../media/avatars/ProfileAvatar";
import { profileFinish } from "../../media/avatars/finish";
import { useProfilePicture } from "../../media/avatars/useProfilePicture";
import { useModalKeys } from "../../workspace/modal";
import { PeopleApi, REPORT_MAX, reportReason } from "./api";
import { PROFILE_EVENT, readProfileRequest, socialRefresh, TIMEOUT_CHOICES, type ProfileRequest } from "./profileCard";

export const ACTION_FAILED = "Не удалось выполнить действие";
export const REPORT_SENT = "Жалоба отправлена администратору";
const DEFAULT_BANNER = "#6554c0";
const COLOR = /^#[0-9a-fA-F]{3,8}$/;

export interface ProfileCardProps {
  user: UserRecord;
  spaceId: string | null;
  canTimeout: boolean;
}

interface Opened extends ProfileRequest {
  /** Grows with every request, so a late answer for an earlier one is dropped. */
  seq: number;
}

interface Loaded {
  seq: number;
  profile: ProfileRecord;
  blocked: boolean;
}

export function ProfileCard(props: ProfileCardProps) {
  const [request, setRequest] = useState<Opened | null>(null);
  const seq = useRef(0);
  const current = useRef<Opened | null>(null);
  current.current = request;

  useEffect(() => {
    const onOpen = (e: Event) => {
      const next = readProfileRequest((e as CustomEvent).detail);
      if (next) setRequest({ ...next, seq: ++seq.current });
    };
    window.addEventListener(PROFILE_EVENT, onOpen);
    return () => window.removeEventListener(PROFILE_EVENT, onOpen);
  }, []);

  if (!request) return null;
  // Keyed by the request: a new one starts with nothing of the previous.
  return <Card key={request.seq} {...props} request={request} isCurrent={() => current.current?.seq === request.seq} onClose={() => setRequest(null)} />;
}

function Card(props: ProfileCardProps & { request: Opened; isCurrent(): boolean; onClose(): void }) {
  const { request, user } = props;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loadError, setLoadError] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [reportText, setReportText] = useState("");
  const [timeout, setTimeoutChoice] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const busyRef = useRef(false);
  busyRef.current = busy;
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const close = () => {
    if (!busyRef.current) props.onClose();
  };
  useModalKeys(dialog, close, () => closeButton.current);

  useEffect(() => {
    const token = TokenStore.read();
    if (token === null) return;
    const generation = profileCache.generation;
    const controller = new AbortController();
    Promise.all([profileCache.readProfile(request.userId, controller.signal), PeopleApi.blocks(controller.signal)]).then(
      ([profile, blocks]) => {
        if (controller.signal.aborted || TokenStore.read() !== token || profileCache.generation !== generation) return;
        setLoaded({ seq: request.seq, profile, blocked: blocks.some((b) => b.id === profile.id) });
      },
      (failure: unknown) => {
        if (controller.signal.aborted || TokenStore.read() !== token || profileCache.generation !== generation) return;
        if ((failure as { name?: unknown } | null)?.name === "AbortError") return;
        setLoadError(errorText(failure, "Не удалось загрузить профиль"));
      },
    );
    return () => controller.abort();
  }, [request.seq]);

  const profile = loaded?.profile ?? null;
  const blocked = loaded?.blocked ?? false;
  const bannerUrl = useProfilePicture(profile?.assets.banner ?? null);
  const own = profile !== null && profile.id === user.id;
  const token = TokenStore.read();

  /** One action at a time; a result for a card that moved on is dropped. */
  const run = async (action: () => Promise<void>, done = "Готово"): Promise<boolean> => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    setError("");
    setStatus("");
    try {
      await action();
      if (!alive.current || !props.isCurrent() || TokenStore.read() !== token) return false;
      setStatus(done);
      return true;
    } catch (failure) {
      if (alive.current && props.isCurrent()) setError(errorText(failure, ACTION_FAILED));
      return false;
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const toggleBlock = () => {
    if (!profile) return;
    const next = !blocked;
    void run(async () => {
      await PeopleApi.setBlocked(profile.id, next);
      setLoaded((l) => (l ? { ...l, blocked: next } : l));
      socialRefresh();
    });
  };

  const giveTimeout = (value: string) => {
    setTimeoutChoice(value);
    if (!profile || !props.spaceId || value === "") return;
    const spaceId = props.spaceId;
    void run(() => PeopleApi.timeout(spaceId, profile.id, Number(value))).then(() => alive.current && setTimeoutChoice(""));
  };

  const sendReport = () => {
    if (!profile || reportReason(reportText) === null) return;
    void run(async () => {
      await PeopleApi.report(profile.id, request.messageId, reportText);
      setReportText("");
    }, REPORT_SENT);
  };

  const bannerColor = profile?.banner_color && COLOR.test(profile.banner_color) ? profile.banner_color : DEFAULT_BANNER;
  const finish = profileFinish(profile?.banner_color);

  return (
    <div
      class="zv-dialog-backdrop zv-card-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="zv-profile-card" ref={dialog} role="dialog" aria-modal="true" aria-label="Профиль пользователя">
        <div
          class="zv-profile-card-banner"
          data-finish={finish ?? undefined}
          style={{ backgroundColor: bannerColor, backgroundImage: bannerUrl ? `url("${bannerUrl}")` : undefined }}
        />
        <button ref={closeButton} type="button" class="zv-dialog-close" aria-label="Закрыть профиль" title="Закрыть профиль" disabled={busy} onClick={close}>
          <X size={18} aria-hidden="true" />
        </button>
        {loadError && !profile && (
          <p class="zv-dialog-error" role="alert">
            {loadError}
          </p>
        )}
        {!profile && !loadError && <p class="zv-profile-card-loading">Загружаем профиль…</p>}
        {profile && (
          <div class="zv-profile-card-body">
            <div class="zv-profile-card-avatar">
              <ProfileAvatar user={{ id: profile.id, username: profile.username, display_name: profile.display_name, avatar_color: null }} size={80} />
            </div>
            <h2 class="zv-profile-card-name">{profile.display_name || profile.username}</h2>
            <p class="zv-profile-card-handle">@{profile.username}</p>
            {profile.game && !blocked && (
              <div class="zv-profile-card-game">
                <span class="zv-profile-card-label">ИГРАЕТ В</span>
                <span>
                  <Gamepad2 size={14} aria-hidden="true" /> {profile.game}
                </span>
              </div>
            )}
            {profile.bio && <p class="zv-profile-card-bio">{profile.bio}</p>}
            {profile.favorite_games && (
              <div class="zv-profile-card-section">
                <span class="zv-profile-card-label">Любимые игры</span>
                <p>{profile.favorite_games}</p>
              </div>
            )}
            {!own && (
              <div class="zv-profile-card-actions">
                <button type="button" class={"zv-button" + (blocked ? "" : " zv-button--danger")} disabled={busy} onClick={toggleBlock}>
                  {blocked ? "Разблокировать" : "Заблокировать"}
                </button>
                {props.spaceId && props.canTimeout && (
                  <select class="zv-profile-card-timeout" aria-label="Тайм-аут участника" value={timeout} disabled={busy} onChange={(e) => giveTimeout(e.currentTarget.value)}>
                    <option value="">Тайм-аут…</option>
                    {TIMEOUT_CHOICES.map((c) => (
                      <option key={c.minutes} value={String(c.minutes)}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                )}
                <details class="zv-profile-card-report">
                  <summary>
                    <Flag size={14} aria-hidden="true" /> Пожаловаться{request.messageId ? " на сообщение" : ""}
                  </summary>
                  <label class="zv-dialog-field">
                    <span>Что произошло?</span>
                    <textarea
                      name="reason"
                      rows={3}
                      maxLength={REPORT_MAX}
                      placeholder="Что произошло?"
                      value={reportText}
                      onInput={(e) => setReportText(e.currentTarget.value)}
                    />
                  </label>
                  <button type="button" class="zv-button zv-button--primary" disabled={busy || reportReason(reportText) === null} onClick={sendReport}>
                    Отправить жалобу
                  </button>
                </details>
              </div>
            )}
            {status && (
              <p class="zv-profile-card-status" role="status">
                {status}
              </p>
            )}
            {error && (
              <p class="zv-dialog-error" role="alert">
                {error}
              </p>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
