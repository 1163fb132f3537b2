// The platform administration API under /api/admin, for the one administrator
// account (ADMIN_ACCOUNT); everyone else gets 403. Changes need the
// administrator's current password. Reset links made here work with
// POST /api/auth/reset-password.
//   GET   /api/admin/stats | users?q&offset&connected_only | audit | activity | reports | voice-diagnostics
//   POST  /api/admin/users/{id}/password-reset {current_password} -> {token, expires_at}
//   PATCH /api/admin/users/{id}/access {current_password, is_banned, revoke_sessions, upload_quota_mb|null} -> {voice_removed}
//   PATCH /api/admin/reports/{id} {status: resolved|dismissed}
// Test control:
//   POST /__fake/admin/reports {target_id, reporter_id, reason, message_id?} -> {id}
//   POST /__fake/admin/diagnostics {samples?, livekit?}   replaces parts of the diagnostics answer
//   GET  /__fake/admin                                      {access: {userId: {...}}, reports, audit}
import { randomBytes, randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser, validationError } from "./auth.mjs";
import { RESET_TTL_MS } from "./password-reset.mjs";

export const ADMIN_ACCOUNT = Object.freeze({
  email: "admin@zanvo.test",
  password: "zanvo-admin-pass",
  user: Object.freeze({
    id: "a0d1e2f3-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
    username: "admin",
    display_name: "Администратор",
    avatar_color: "#f0b232",
    is_admin: true,
    email: "admin@zanvo.test",
    bio: null,
    favorite_games: null,
    banner_color: null,
  }),
});

const PAGE = 50;
const MIB = 1024 * 1024;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const DAY_MS = 86_400_000;

function requireAdmin(ctx) {
  const user = requireUser(ctx);
  if (user.is_admin !== true) throw httpError(403, "Недостаточно прав");
  return user;
}

function checkPassword(state, admin, password) {
  if (typeof password !== "string" || password.length === 0) throw validationError([["current_password", "Field required", "missing"]]);
  const entry = accounts(state).passwords.get(admin.email.toLowerCase());
  if (!entry || entry.password !== password) throw httpError(403, "Неверный пароль администратора");
}

export function register(router, state) {
  const admin = { access: new Map(), reports: [], audit: [], diagnostics: {}, createdAt: new Map() };
  state.features.admin = admin;
  const seed = () => {
    const a = accounts(state);
    a.users.set(ADMIN_ACCOUNT.user.id, { ...ADMIN_ACCOUNT.user });
    a.passwords.set(ADMIN_ACCOUNT.email, { password: ADMIN_ACCOUNT.password, userId: ADMIN_ACCOUNT.user.id });
    admin.access.clear();
    admin.reports.length = 0;
    admin.audit.length = 0;
    admin.diagnostics = {};
  };
  seed();
  state.onReset(seed);

  const accessOf = (id) => admin.access.get(id) ?? { is_banned: false, upload_quota_bytes: null };
  const connected = (id) => [...accounts(state).sessions.values()].includes(id);
  const record = (u) => ({
    id: u.id,
    display_name: u.display_name,
    username: u.username,
    email: u.email ?? `${u.username}@zanvo.test`,
    is_admin: u.is_admin === true,
    ...accessOf(u.id),
    connected: connected(u.id),
    created_at: "2026-01-15T09:00:00.000Z",
    last_login_at: connected(u.id) ? new Date().toISOString() : null,
    last_seen_at: null,
  });
  const audit = (action, target_id) => admin.audit.unshift({ id: randomUUID(), created_at: new Date().toISOString(), action, target_id });
  const targetUser = (ctx) => {
    const id = ctx.params.id;
    const user = UUID.test(id) ? accounts(state).users.get(id.toLowerCase()) : null;
    if (!user) throw httpError(404, "Пользователь не найден");
    return user;
  };
  // Reports the users filed through /api/reports join the administration list once.
  const taken = new WeakSet();
  const reports = () => {
    const filed = state.features.people?.reports ?? [];
    for (const r of filed) {
      if (taken.has(r)) continue;
      taken.add(r);
      admin.reports.push({ id: randomUUID(), target_id: r.target_id, reporter_id: r.by, message_id: r.message_id ?? null, reason: r.reason, status: "open", created_at: new Date().toISOString() });
    }
    return admin.reports;
  };

  router.add("GET", "/api/admin/stats", handle((ctx) => {
    requireAdmin(ctx);
    const users = [...accounts(state).users.values()];
    ctx.json(200, {
      registered: users.length,
      registered_today: 1,
      connected_now: new Set(accounts(state).sessions.values()).size,
      active_7d: users.length - 1,
      spaces: 1,
      channels: 4,
      messages: 128,
      resources: {
        scope: "Один узел API тестового сервера",
        cpu_count: 4,
        load_average: [0.42, 0.31, 0.2],
        memory_available_bytes: 6 * 1024 ** 3,
        memory_total_bytes: 16 * 1024 ** 3,
        disk_free_bytes: 120.5 * 1024 ** 3,
        disk_total_bytes: 256 * 1024 ** 3,
      },
      updated_at: new Date().toISOString(),
    });
  }));

  router.add("GET", "/api/admin/users", handle((ctx) => {
    requireAdmin(ctx);
    const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
    const offset = Number(ctx.url.searchParams.get("offset") ?? "0");
    if (!Number.isInteger(offset) || offset < 0) throw validationError([["offset", "Input should be a valid integer", "int_parsing"]]);
    const onlyConnected = ctx.url.searchParams.get("connected_only") === "true";
    const all = [...accounts(state).users.values()]
      .filter((u) => !q || [u.email, u.username, u.display_name].some((t) => String(t ?? "").toLowerCase().includes(q)))
      .filter((u) => !onlyConnected || connected(u.id))
      .sort((a, b) => a.username.localeCompare(b.username));
    ctx.json(200, { items: all.slice(offset, offset + PAGE).map(record), total: all.length });
  }));

  router.add("GET", "/api/admin/audit", handle((ctx) => {
    requireAdmin(ctx);
    ctx.json(200, admin.audit.slice(0, 50));
  }));

  router.add("GET", "/api/admin/activity", handle((ctx) => {
    requireAdmin(ctx);
    const today = Date.UTC(2026, 11, 19);
    const days = Array.from({ length: 14 }, (_, i) => ({
      date: new Date(today - (13 - i) * DAY_MS).toISOString().slice(0, 10),
      messages: [3, 8, 5, 0, 12, 20, 7, 4, 9, 15, 11, 6, 2, 10][i],
      registered: i % 4 === 0 ? 1 : 0,
    }));
    const samples = Array.from({ length: 24 }, (_, i) => ({
      cpu_percent: i === 5 ? null : 10 + ((i * 7) % 30),
      memory_percent: 40 + ((i * 3) % 15),
      active: 2,
    }));
    ctx.json(200, { days, samples, errors: [{ created_at: new Date(today).toISOString(), user_id: ADMIN_ACCOUNT.user.id, error_code: "connect_failed" }] });
  }));

  router.add("GET", "/api/admin/reports", handle((ctx) => {
    requireAdmin(ctx);
    ctx.json(200, reports());
  }));

  router.add("PATCH", /^\/api\/admin\/reports\/(?<id>[^/]+)$/, handle((ctx) => {
    requireAdmin(ctx);
    const { status } = jsonBody(ctx);
    if (status !== "resolved" && status !== "dismissed") throw validationError([["status", "Input should be 'resolved' or 'dismissed'", "literal_error"]]);
    const report = reports().find((r) => r.id === ctx.params.id);
    if (!report) throw httpError(404, "Жалоба не найдена");
    report.status = status;
    ctx.json(200, report);
  }));

  router.add("GET", "/api/admin/voice-diagnostics", handle((ctx) => {
    requireAdmin(ctx);
    ctx.json(200, {
      livekit: { rooms: 1, participants: 2, available: true },
      active_sessions: 2,
      poor_connections: 1,
      errors_15m: 1,
      stored_bytes: 3 * MIB + 512 * 1024,
      upload_kbps: 64.2,
      download_kbps: null,
      source: "Клиентские отчёты за 15 минут.",
      samples: [
        { username: "tester", session_id: "s-1", channel_id: "00000000-0000-4000-8000-000000000104", quality: "good", ping_ms: 38, loss_percent: 0.4, upload_kbps: 32.5, download_kbps: 40, fresh: true, connected: true, error: null, updated_at: new Date().toISOString() },
        { username: "mira", session_id: "s-2", conversation_id: "7b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e", quality: "poor", ping_ms: null, loss_percent: 8, upload_kbps: null, download_kbps: null, fresh: true, connected: true, error: "reconnecting", updated_at: new Date().toISOString() },
      ],
      ...admin.diagnostics,
    });
  }));

  router.add("POST", /^\/api\/admin\/users\/(?<id>[^/]+)\/password-reset$/, handle((ctx) => {
    const me = requireAdmin(ctx);
    const body = jsonBody(ctx);
    checkPassword(state, me, body.current_password);
    const user = targetUser(ctx);
    const email = (user.email ?? `${user.username}@zanvo.test`).toLowerCase();
    if (!accounts(state).passwords.has(email)) throw httpError(409, "У аккаунта нет пароля");
    const links = state.features.resetLinks;
    // A new link replaces the account's previous one.
    for (const [token, link] of links) if (link.email === email) links.delete(token);
    const token = randomBytes(24).toString("base64url");
    const expiresAt = Date.now() + RESET_TTL_MS;
    links.set(token, { email, expiresAt });
    audit("password_reset_issued", user.id);
    ctx.json(200, { token, expires_at: new Date(expiresAt).toISOString() });
  }));

  router.add("PATCH", /^\/api\/admin\/users\/(?<id>[^/]+)\/access$/, handle((ctx) => {
    const me = requireAdmin(ctx);
    const body = jsonBody(ctx);
    checkPassword(state, me, body.current_password);
    const problems = [];
    if (typeof body.is_banned !== "boolean") problems.push(["is_banned", "Input should be a valid boolean", "bool_type"]);
    if (typeof body.revoke_sessions !== "boolean") problems.push(["revoke_sessions", "Input should be a valid boolean", "bool_type"]);
    const q = body.upload_quota_mb;
    if (q !== null && !(Number.isInteger(q) && q >= 0 && q <= 10_240)) problems.push(["upload_quota_mb", "Input should be less than or equal to 10240", "less_than_equal"]);
    if (problems.length) throw validationError(problems);
    const user = targetUser(ctx);
    if (user.is_admin === true && body.is_banned) throw httpError(400, "Администратора нельзя заблокировать");
    admin.access.set(user.id, { is_banned: body.is_banned, upload_quota_bytes: q === null ? null : q * MIB });
    if (body.revoke_sessions || body.is_banned) {
      const sessions = accounts(state).sessions;
      for (const [token, id] of sessions) if (id === user.id) sessions.delete(token);
    }
    audit(body.is_banned ? "user_banned" : "access_changed", user.id);
    ctx.json(200, { voice_removed: true });
  }));

  router.add("POST", "/__fake/admin/reports", (ctx) => {
    const { target_id, reporter_id, reason, message_id = null } = jsonBody(ctx);
    if (![target_id, reporter_id].every((v) => typeof v === "string" && UUID.test(v)) || typeof reason !== "string") return ctx.json(422, { detail: "target_id, reporter_id and reason" });
    const id = randomUUID();
    admin.reports.push({ id, target_id, reporter_id, message_id, reason, status: "open", created_at: new Date().toISOString() });
    ctx.json(200, { id });
  });

  router.add("POST", "/__fake/admin/diagnostics", (ctx) => {
    admin.diagnostics = { ...jsonBody(ctx) };
    ctx.json(200, admin.diagnostics);
  });

  router.add("GET", "/__fake/admin", (ctx) => {
    ctx.json(200, { access: Object.fromEntries(admin.access), reports: admin.reports, audit: admin.audit });
  });
}
