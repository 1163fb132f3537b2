// "Управление Zanvo": platform statistics, voice diagnostics, users, reset
// links, account access, activity, reports and the audit log. Three refresh
// schedules; every change asks for the administrator's password.
import "./admin.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { chatRouteOrigins } from "../../net/deploy";
import { errorText, isAbortError } from "../../net";
import { useModalKeys } from "../../workspace/modal";
import type { AdminPanelProps } from "../session/contract";
import * as api from "./api";
import {
  auditText,
  barHeights,
  CHART,
  gib,
  linePoints,
  NA,
  PAGE_SIZE,
  pageButtons,
  qualityText,
  QUOTA_MAX_MB,
  quotaFromField,
  quotaToField,
  rangeText,
  rate,
  reportState,
  sampleState,
  storedText,
  timeText,
} from "./format";
import type { AdminActivity, AdminReport, AdminStats, AdminUser, AdminUserPage, AuditEntry, VoiceDiagnostics } from "./records";

export const MAIN_REFRESH_MS = 30_000;
export const DIAGNOSTICS_REFRESH_MS = 30_000;
export const ACTIVITY_REFRESH_MS = 60_000;
const LOAD_FAILED = "Не удалось загрузить админку";
const DIAGNOSTICS_FAILED = "Диагностика недоступна";

/** The link a platform administrator hands to the account owner. */
export function resetLink(token: string): string {
  return `${chatRouteOrigins.global}/#reset-password=${encodeURIComponent(token)}`;
}

interface Filter {
  query: string;
  offset: number;
  connectedOnly: boolean;
}

function firstFailure(results: PromiseSettledResult<unknown>[], fallback: string): string | null {
  for (const r of results) {
    if (r.status === "rejected" && !isAbortError(r.reason)) return errorText(r.reason, fallback);
  }
  return null;
}

export function AdminPanel({ onClose }: AdminPanelProps) {
  const live = useRef(true);
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  const [stats, setStats] = useState<AdminStats | null>(null);
  const [users, setUsers] = useState<AdminUserPage | null>(null);
  const [audit, setAudit] = useState<AuditEntry[]>([]);
  const [mainError, setMainError] = useState("");
  const [filter, setFilter] = useState<Filter>({ query: "", offset: 0, connectedOnly: false });
  const [search, setSearch] = useState("");
  const filterRef = useRef(filter);
  filterRef.current = filter;
  const mainSeq = useRef(0);

  const [diag, setDiag] = useState<VoiceDiagnostics | null>(null);
  const [diagError, setDiagError] = useState("");
  const diagRunning = useRef(false);

  const [activity, setActivity] = useState<AdminActivity | null>(null);
  const [reports, setReports] = useState<AdminReport[] | null>(null);
  const [activityError, setActivityError] = useState("");
  const activitySeq = useRef(0);

  const [resetUser, setResetUser] = useState<AdminUser | null>(null);
  const [resetPassword, setResetPassword] = useState("");
  const [resetBusy, setResetBusy] = useState(false);
  const [resetError, setResetError] = useState("");
  const [link, setLink] = useState<{ url: string; expires: string } | null>(null);
  const [copyNote, setCopyNote] = useState("");

  const [accessId, setAccessId] = useState("");
  const [banned, setBanned] = useState(false);
  const [revoke, setRevoke] = useState(false);
  const [quota, setQuota] = useState("");
  const [accessPassword, setAccessPassword] = useState("");
  const [accessBusy, setAccessBusy] = useState(false);
  const [accessNote, setAccessNote] = useState("");
  const [accessError, setAccessError] = useState("");

  const [reportBusy, setReportBusy] = useState<string | null>(null);

  const loadMain = async (f: Filter = filterRef.current) => {
    const seq = ++mainSeq.current;
    const results = await Promise.allSettled([api.fetchStats(), api.fetchUsers(f.query, f.offset, f.connectedOnly), api.fetchAudit()]);
    // A closed panel or a newer search makes this answer stale.
    if (!live.current || seq !== mainSeq.current) return;
    const [s, u, a] = results;
    if (s.status === "fulfilled") setStats(s.value);
    if (u.status === "fulfilled") setUsers(u.value);
    if (a.status === "fulfilled") setAudit(a.value);
    setMainError(firstFailure(results, LOAD_FAILED) ?? "");
  };

  const loadDiagnostics = async () => {
    if (diagRunning.current) return;
    diagRunning.current = true;
    try {
      const value = await api.fetchDiagnostics();
      if (!live.current) return;
      setDiag(value);
      setDiagError("");
    } catch (error) {
      if (live.current && !isAbortError(error)) setDiagError(errorText(error, DIAGNOSTICS_FAILED));
    } finally {
      diagRunning.current = false;
    }
  };

  const loadActivity = async () => {
    const seq = ++activitySeq.current;
    const results = await Promise.allSettled([api.fetchActivity(), api.fetchReports()]);
    if (!live.current || seq !== activitySeq.current) return;
    const [a, r] = results;
    if (a.status === "fulfilled") setActivity(a.value);
    if (r.status === "fulfilled") setReports(r.value);
    setActivityError(firstFailure(results, LOAD_FAILED) ?? "");
  };

  useEffect(() => {
    live.current = true;
    void loadMain();
    void loadDiagnostics();
    void loadActivity();
    const timers = [
      window.setInterval(() => void loadMain(), MAIN_REFRESH_MS),
      window.setInterval(() => void loadDiagnostics(), DIAGNOSTICS_REFRESH_MS),
      window.setInterval(() => void loadActivity(), ACTIVITY_REFRESH_MS),
    ];
    return () => {
      live.current = false;
      timers.forEach((t) => window.clearInterval(t));
    };
  }, []);

  const close = () => {
    if (!resetBusy) onClose();
  };
  useModalKeys(dialog, close, () => closeButton.current);

  const changeFilter = (next: Filter) => {
    setFilter(next);
    void loadMain(next);
  };

  const nickname = (userId: string | null): string | null => {
    if (userId === null) return null;
    const u = users?.items.find((x) => x.id === userId);
    return u ? "@" + u.username : null;
  };

  const selectReset = (u: AdminUser) => {
    setResetUser(u);
    setResetPassword("");
    setLink(null);
    setResetError("");
    setCopyNote("");
  };

  const createLink = async (e: Event) => {
    e.preventDefault();
    if (!resetUser || resetBusy) return;
    setResetBusy(true);
    setResetError("");
    setCopyNote("");
    const target = resetUser;
    try {
      const answer = await api.createResetLink(target.id, resetPassword);
      if (!live.current) return;
      setLink({ url: resetLink(answer.token), expires: answer.expires_at });
      setResetPassword("");
      void loadMain();
      void loadActivity();
    } catch (error) {
      if (live.current && !isAbortError(error)) setResetError(errorText(error, "Не удалось создать ссылку"));
    } finally {
      if (live.current) setResetBusy(false);
    }
  };

  const copyLink = async () => {
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link.url);
      if (live.current) setCopyNote("");
    } catch {
      if (live.current) setCopyNote("Выделите и скопируйте ссылку вручную");
    }
  };

  const accessUser = users?.items.find((u) => u.id === accessId) ?? null;
  const chooseAccess = (id: string) => {
    setAccessId(id);
    const u = users?.items.find((x) => x.id === id);
    setBanned(u?.is_banned ?? false);
    setRevoke(false);
    setQuota(quotaToField(u?.upload_quota_bytes ?? null));
    setAccessPassword("");
    setAccessNote("");
    setAccessError("");
  };

  const quotaValue = quotaFromField(quota);
  const applyAccess = async (e: Event) => {
    e.preventDefault();
    if (!accessUser || accessBusy || quotaValue === undefined) return;
    setAccessBusy(true);
    setAccessNote("");
    setAccessError("");
    try {
      const answer = await api.applyAccess(accessUser.id, {
        current_password: accessPassword,
        is_banned: accessUser.is_admin ? accessUser.is_banned : banned,
        revoke_sessions: revoke,
        upload_quota_mb: quotaValue,
      });
      if (!live.current) return;
      setAccessNote(answer.voice_removed ? "Изменения сохранены" : "Изменения сохранены. Отключение от голосового сервиса будет повторено автоматически.");
      setAccessPassword("");
      setRevoke(false);
      void loadMain();
      void loadActivity();
    } catch (error) {
      if (live.current && !isAbortError(error)) setAccessError(errorText(error, "Ошибка"));
    } finally {
      if (live.current) setAccessBusy(false);
    }
  };

  const resolveReport = async (report: AdminReport, status: "resolved" | "dismissed") => {
    if (reportBusy) return;
    setReportBusy(report.id);
    try {
      await api.setReportStatus(report.id, status);
      if (live.current) void loadActivity();
    } catch (error) {
      if (live.current && !isAbortError(error)) setActivityError(errorText(error, "Ошибка"));
    } finally {
      if (live.current) setReportBusy(null);
    }
  };

  const pages = users ? pageButtons(filter.offset, users.items.length, users.total) : { back: false, next: false };
  const res = stats?.resources;
  const days = activity?.days ?? [];
  const heights = barHeights(days.map((d) => d.messages));
  const samples = activity?.samples ?? [];

  return (
    <div class="zv-admin" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="zv-admin-title">
      <header class="zv-admin-header">
        <div>
          <small class="zv-admin-kicker">Только администратор платформы</small>
          <h1 id="zv-admin-title">Управление Zanvo</h1>
        </div>
        <button ref={closeButton} type="button" class="zv-admin-button" aria-label="Закрыть админку" disabled={resetBusy} onClick={close}>
          Вернуться в чат
        </button>
      </header>
      <div class="zv-admin-body">
        {mainError && (
          <p class="zv-admin-error" role="alert">
            {mainError}
          </p>
        )}
        {!stats && <p class="zv-admin-muted">Загружаем статистику…</p>}
        {stats && (
          <section class="zv-admin-tiles" aria-label="Статистика">
            <Tile label="Зарегистрировано" value={stats.registered} />
            <Tile label="Новых сегодня (UTC)" value={stats.registered_today} />
            <Tile label="Подключены сейчас" value={stats.connected_now ?? NA} />
            <Tile label="Активность за 7 дней" value={stats.active_7d} />
            <Tile label="Серверов" value={stats.spaces} />
            <Tile label="Каналов" value={stats.channels} />
            <Tile label="Сообщений в каналах" value={stats.messages} />
          </section>
        )}
        {stats && res && (
          <section class="zv-admin-card">
            <h2>Нагрузка</h2>
            <p>{res.scope}</p>
            <p class="zv-admin-muted">История входов записывается с версии 0.10. Старые даты входа могут отсутствовать.</p>
            <p>
              {"CPU: " + (res.cpu_count ?? NA) + " · load average (1 / 5 / 15 мин): " + (res.load_average ? res.load_average.map((n) => n.toFixed(2)).join(" / ") : NA)}
            </p>
            <p>
              {"Память доступна / всего: " + gib(res.memory_available_bytes) + " / " + gib(res.memory_total_bytes) + " · Диск свободен / всего: " + gib(res.disk_free_bytes) + " / " + gib(res.disk_total_bytes)}
            </p>
            <p class="zv-admin-muted">{"Load average — очередь задач узла, не процент CPU. Обновление раз в 30 секунд. " + timeText(stats.updated_at)}</p>
          </section>
        )}

        <section class="zv-admin-card" aria-labelledby="zv-admin-voice">
          <div class="zv-admin-row">
            <h2 id="zv-admin-voice">Голос и качество связи</h2>
            <button type="button" class="zv-admin-button" onClick={() => void loadDiagnostics()}>
              Обновить связь
            </button>
          </div>
          {diagError && (
            <p class="zv-admin-error" role="alert">
              {diagError}
            </p>
          )}
          {!diag && !diagError && <p class="zv-admin-muted">Проверяем голосовой сервис…</p>}
          {diag && <Diagnostics diag={diag} />}
        </section>

        <section class="zv-admin-card" aria-labelledby="zv-admin-users">
          <h2 id="zv-admin-users">Пользователи</h2>
          <form
            class="zv-admin-row"
            onSubmit={(e) => {
              e.preventDefault();
              changeFilter({ ...filter, query: search.trim(), offset: 0 });
            }}
          >
            <input type="search" maxLength={100} placeholder="Email, ник или имя" aria-label="Поиск пользователей" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
            <button type="submit" class="zv-admin-button">
              Найти
            </button>
            <button type="button" class="zv-admin-button" onClick={() => void loadMain()}>
              Обновить
            </button>
            <label>
              <input type="checkbox" checked={filter.connectedOnly} onChange={(e) => changeFilter({ ...filter, connectedOnly: e.currentTarget.checked, offset: 0 })} /> Только подключённые сейчас
            </label>
          </form>
          {users && (
            <>
              <p class="zv-admin-muted">{"Всего по фильтру: " + users.total + ". Подключение — наличие активной сессии, не публичный статус пользователя."}</p>
              <table class="zv-admin-table">
                <thead>
                  <tr>
                    <th>Пользователь</th>
                    <th>Email</th>
                    <th>Подключение</th>
                    <th>Регистрация</th>
                    <th>Последний вход</th>
                    <th>Действия</th>
                  </tr>
                </thead>
                <tbody>
                  {users.items.map((u) => (
                    <tr key={u.id} data-user={u.username}>
                      <td>
                        {u.display_name}
                        <br />
                        <small>{"@" + u.username + (u.is_admin ? " · админ" : "")}</small>
                      </td>
                      <td>{u.email}</td>
                      <td>{u.connected === null ? "Неизвестно" : u.connected ? "В сети" : "Нет подключения"}</td>
                      <td>{timeText(u.created_at)}</td>
                      <td>
                        {timeText(u.last_login_at)}
                        <br />
                        <small>{"Активность: " + timeText(u.last_seen_at)}</small>
                      </td>
                      <td>
                        <button type="button" class="zv-admin-button" onClick={() => selectReset(u)}>
                          Восстановить пароль
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <div class="zv-admin-row zv-admin-paging">
                <button type="button" class="zv-admin-button" disabled={!pages.back} onClick={() => changeFilter({ ...filter, offset: Math.max(0, filter.offset - PAGE_SIZE) })}>
                  Назад
                </button>
                <span class="zv-admin-range">{rangeText(filter.offset, users.items.length, users.total)}</span>
                <button type="button" class="zv-admin-button" disabled={!pages.next} onClick={() => changeFilter({ ...filter, offset: filter.offset + PAGE_SIZE })}>
                  Далее
                </button>
              </div>
            </>
          )}
        </section>

        {resetUser && (
          <section class="zv-admin-card zv-admin-reset" aria-labelledby="zv-admin-reset">
            <h2 id="zv-admin-reset">{"Восстановить доступ: @" + resetUser.username}</h2>
            <p>{resetUser.email}</p>
            <p class="zv-admin-muted">Сначала проверьте личность обратившегося. Новая ссылка заменит предыдущую; пароль изменится только после её использования.</p>
            <form class="zv-admin-form" onSubmit={createLink} key={resetUser.id}>
              <label>
                <span>Ваш текущий пароль администратора</span>
                <input type="password" required maxLength={128} autoComplete="current-password" value={resetPassword} onInput={(e) => setResetPassword(e.currentTarget.value)} />
              </label>
              <button type="submit" class="zv-admin-button zv-admin-primary" disabled={resetBusy}>
                {resetBusy ? "Создаём…" : "Создать ссылку на 15 минут"}
              </button>
            </form>
            {resetError && (
              <p class="zv-admin-error" role="alert">
                {resetError}
              </p>
            )}
            {link && (
              <div class="zv-admin-link">
                <label>
                  <span>Отправьте лично владельцу аккаунта</span>
                  <input readOnly value={link.url} onFocus={(e) => e.currentTarget.select()} />
                </label>
                <p>{"Действует до " + timeText(link.expires) + ". Ссылка даёт доступ к аккаунту — не публикуйте её."}</p>
                <button type="button" class="zv-admin-button" onClick={() => void copyLink()}>
                  Скопировать
                </button>
                {copyNote && <p class="zv-admin-error">{copyNote}</p>}
              </div>
            )}
            <button
              type="button"
              class="zv-admin-button"
              onClick={() => {
                setResetUser(null);
                setLink(null);
                setResetPassword("");
              }}
            >
              Закрыть восстановление
            </button>
          </section>
        )}

        {activityError && (
          <p class="zv-admin-error" role="alert">
            {activityError}
          </p>
        )}
        <section class="zv-admin-card" aria-labelledby="zv-admin-days">
          <h2 id="zv-admin-days">Активность за 14 дней · UTC</h2>
          <div class="zv-admin-bars" role="img" aria-label="Количество сообщений по дням">
            {days.map((d, i) => (
              <div class="zv-admin-bar" key={d.date} title={`${d.date}: ${d.messages} сообщений, ${d.registered} регистраций`}>
                <span class="zv-admin-bar-count">{d.messages}</span>
                <span class="zv-admin-bar-track">
                  <span class="zv-admin-bar-fill" style={{ height: heights[i] + "%" }} />
                </span>
                <span class="zv-admin-bar-date">{d.date.slice(5)}</span>
              </div>
            ))}
          </div>
          <p>{"Новых регистраций за период: " + days.reduce((sum, d) => sum + d.registered, 0)}</p>
        </section>

        <section class="zv-admin-card" aria-labelledby="zv-admin-load">
          <h2 id="zv-admin-load">Нагрузка API · последние сутки</h2>
          {samples.length > 0 ? (
            <>
              <svg class="zv-admin-chart" viewBox={`0 0 ${CHART.width} ${CHART.height}`} role="img" aria-label="График CPU и памяти в процентах">
                <title>CPU — фиолетовый, память — зелёный; от 0 до 100 процентов</title>
                {CHART.grid.map((y) => (
                  <line key={y} x1="0" x2={CHART.width} y1={y} y2={y} stroke="currentColor" stroke-opacity="0.12" />
                ))}
                <polyline data-series="cpu" fill="none" stroke="#9c8bff" stroke-width="2" points={linePoints(samples.map((s) => s.cpu_percent))} />
                <polyline data-series="memory" fill="none" stroke="#57cb99" stroke-width="2" points={linePoints(samples.map((s) => s.memory_percent))} />
              </svg>
              <p class="zv-admin-muted">{"CPU и память измеряются на узле API. Сейчас подключено: " + samples[samples.length - 1].active + "."}</p>
            </>
          ) : (
            <p class="zv-admin-muted">График начнёт заполняться после первой минуты работы API. Недоступные измерения не заменяются нулями.</p>
          )}
        </section>

        <section class="zv-admin-card" aria-labelledby="zv-admin-access">
          <h2 id="zv-admin-access">Доступ к аккаунтам и лимиты</h2>
          <form class="zv-admin-form" onSubmit={applyAccess}>
            <label>
              <span>Пользователь</span>
              <select value={accessId} onChange={(e) => chooseAccess(e.currentTarget.value)}>
                <option value="">Выберите аккаунт из текущей страницы пользователей</option>
                {users?.items.map((u) => (
                  <option key={u.id} value={u.id}>
                    {"@" + u.username + (u.is_banned ? " · заблокирован" : "")}
                  </option>
                ))}
              </select>
            </label>
            {accessUser && (
              <>
                <label class="zv-admin-check">
                  <input type="checkbox" checked={banned} disabled={accessUser.is_admin} onChange={(e) => setBanned(e.currentTarget.checked)} /> Заблокировать вход в аккаунт
                </label>
                <label class="zv-admin-check">
                  <input type="checkbox" checked={revoke} onChange={(e) => setRevoke(e.currentTarget.checked)} /> Отозвать все текущие сессии
                </label>
                <label>
                  <span>Лимит файлов, МБ</span>
                  <input type="number" min={0} max={QUOTA_MAX_MB} step={1} placeholder="Стандартный лимит сервера" value={quota} onInput={(e) => setQuota(e.currentTarget.value)} />
                  <small class="zv-admin-muted">0 запрещает новые вложения, существующие файлы сохраняются.</small>
                </label>
                <label>
                  <span>Ваш пароль администратора</span>
                  <input type="password" required maxLength={128} autoComplete="current-password" value={accessPassword} onInput={(e) => setAccessPassword(e.currentTarget.value)} />
                </label>
                <button type="submit" class="zv-admin-button zv-admin-primary" disabled={accessBusy || quotaValue === undefined}>
                  {"Применить к @" + accessUser.username}
                </button>
              </>
            )}
          </form>
          {accessNote && (
            <p class="zv-admin-ok" role="status">
              {accessNote}
            </p>
          )}
          {accessError && (
            <p class="zv-admin-error" role="alert">
              {accessError}
            </p>
          )}
        </section>

        <section class="zv-admin-card" aria-labelledby="zv-admin-reports">
          <h2 id="zv-admin-reports">Жалобы пользователей</h2>
          <p class="zv-admin-muted">Показывается причина жалобы и идентификатор сообщения. Личные переписки здесь не выгружаются.</p>
          {reports && reports.length === 0 && <p>Жалоб пока нет.</p>}
          <ul class="zv-admin-list">
            {reports?.map((r) => (
              <li key={r.id} class="zv-admin-report" data-report={r.id}>
                <strong>{nickname(r.target_id) ?? r.target_id}</strong> <span class="zv-admin-state">{reportState(r.status)}</span>
                <p>{r.reason}</p>
                <small>{"От " + (nickname(r.reporter_id) ?? r.reporter_id) + " · " + timeText(r.created_at) + (r.message_id ? " · сообщение " + r.message_id : "")}</small>
                {r.status === "open" && (
                  <div class="zv-admin-row">
                    <button type="button" class="zv-admin-button" disabled={reportBusy !== null} onClick={() => void resolveReport(r, "resolved")}>
                      Решена
                    </button>
                    <button type="button" class="zv-admin-button" disabled={reportBusy !== null} onClick={() => void resolveReport(r, "dismissed")}>
                      Отклонить
                    </button>
                  </div>
                )}
              </li>
            ))}
          </ul>
        </section>

        <section class="zv-admin-card" aria-labelledby="zv-admin-errors">
          <h2 id="zv-admin-errors">История ошибок звонков</h2>
          <p class="zv-admin-muted">Последние 100 событий за 30 дней; без аудио, видео и текста сообщений.</p>
          {activity && activity.errors.length === 0 && <p>Ошибок не зарегистрировано.</p>}
          <ul class="zv-admin-list">
            {activity?.errors.map((e, i) => (
              <li key={i}>{[timeText(e.created_at), nickname(e.user_id) ?? e.user_id, e.error_code].join(" · ")}</li>
            ))}
          </ul>
        </section>

        <section class="zv-admin-card" aria-labelledby="zv-admin-audit">
          <h2 id="zv-admin-audit">Последние административные действия</h2>
          <ul class="zv-admin-list">
            {audit.map((a) => (
              <li key={a.id}>{[timeText(a.created_at), auditText(a.action), nickname(a.target_id) ?? a.target_id ?? "Удалённый аккаунт"].join(" · ")}</li>
            ))}
          </ul>
        </section>
      </div>
    </div>
  );
}

function Tile(props: { label: string; value: number | string }) {
  return (
    <div class="zv-admin-tile">
      <span>{props.label}</span>
      <strong>{props.value}</strong>
    </div>
  );
}

function Diagnostics({ diag }: { diag: VoiceDiagnostics }) {
  return (
    <>
      <div class="zv-admin-tiles">
        <Tile label="Комнаты LiveKit" value={diag.livekit.rooms ?? NA} />
        <Tile label="Участники LiveKit" value={diag.livekit.participants ?? NA} />
        <Tile label="Клиентские сессии" value={diag.active_sessions} />
        <Tile label="Плохая связь" value={diag.poor_connections} />
        <Tile label="Срезы с ошибкой · 15 мин" value={diag.errors_15m} />
        <Tile label="Вложения" value={storedText(diag.stored_bytes)} />
      </div>
      <p>{diag.livekit.available ? "Голосовой сервис отвечает" : "Голосовой сервис временно недоступен — клиентские отчёты могут оставаться доступными"}</p>
      <p>{"Клиентская отправка / приём: " + rate(diag.upload_kbps, "кбит/с") + " / " + rate(diag.download_kbps, "кбит/с")}</p>
      <p class="zv-admin-muted">{diag.source + " Показатели передаются клиентами, отсутствующие измерения — н/д. Голос и экран не записываются."}</p>
      {diag.samples.length === 0 ? (
        <p>Отчётов за последние 15 минут нет. Они появятся после звонка в обновлённом клиенте.</p>
      ) : (
        <table class="zv-admin-table">
          <thead>
            <tr>
              <th>Пользователь</th>
              <th>Комната</th>
              <th>Связь</th>
              <th>RTT</th>
              <th>Потери</th>
              <th>↑ / ↓</th>
              <th>Состояние</th>
              <th>Измерено</th>
            </tr>
          </thead>
          <tbody>
            {diag.samples.map((s) => (
              <tr key={s.session_id}>
                <td>{"@" + s.username}</td>
                <td>{(s.room.kind === "channel" ? "Канал " : "Личный звонок ") + s.room.id.slice(0, 8)}</td>
                <td>{qualityText(s.quality)}</td>
                <td>{rate(s.ping_ms, "мс")}</td>
                <td>{rate(s.loss_percent, "%")}</td>
                <td>{rate(s.upload_kbps, "кбит/с") + " / " + rate(s.download_kbps, "кбит/с")}</td>
                <td>{sampleState(s)}</td>
                <td>{timeText(s.updated_at)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}
