// Strict readers of the administration answers. A record that fails refuses
// the whole answer with one text; only the listed keys are kept.
export const ADMIN_INVALID = "Некорректные данные администрирования";

export class AdminRecordError extends Error {
  constructor() {
    super(ADMIN_INVALID);
    this.name = "AdminRecordError";
  }
}

type Obj = Record<string, unknown>;
const fail = (): never => {
  throw new AdminRecordError();
};
const obj = (v: unknown): Obj => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : fail());
const count = (v: unknown): number => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : fail());
const countOrNull = (v: unknown): number | null => (v === null || v === undefined ? null : count(v));
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : fail());
const numOrNull = (v: unknown): number | null => (v === null || v === undefined ? null : num(v));
const percentOrNull = (v: unknown): number | null => {
  const n = numOrNull(v);
  return n === null || (n >= 0 && n <= 100) ? n : fail();
};
const bool = (v: unknown): boolean => (typeof v === "boolean" ? v : fail());
const boolOrNull = (v: unknown): boolean | null => (v === null || v === undefined ? null : bool(v));
const str = (v: unknown, max = 2000): string => (typeof v === "string" && v.length <= max ? v : fail());
const strOrNull = (v: unknown, max = 2000): string | null => (v === null || v === undefined ? null : str(v, max));
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const id = (v: unknown): string => (typeof v === "string" && UUID.test(v) ? v : fail());
const idOrNull = (v: unknown): string | null => (v === null || v === undefined ? null : id(v));
/** A time text the page can show; anything Date cannot read is refused. */
const time = (v: unknown): string => (typeof v === "string" && v.length <= 64 && !Number.isNaN(Date.parse(v)) ? v : fail());
const timeOrNull = (v: unknown): string | null => (v === null || v === undefined ? null : time(v));
const list = <T>(v: unknown, read: (e: unknown) => T, max = 10_000): T[] => (Array.isArray(v) && v.length <= max ? v.map(read) : fail());

export interface AdminStats {
  registered: number;
  registered_today: number;
  connected_now: number | null;
  active_7d: number;
  spaces: number;
  channels: number;
  messages: number;
  resources: {
    scope: string;
    cpu_count: number | null;
    load_average: [number, number, number] | null;
    memory_available_bytes: number | null;
    memory_total_bytes: number | null;
    disk_free_bytes: number | null;
    disk_total_bytes: number | null;
  };
  updated_at: string;
}

export function readStats(value: unknown): AdminStats {
  const v = obj(value);
  const r = obj(v.resources);
  const load = r.load_average === null || r.load_average === undefined ? null : list(r.load_average, (n) => num(n) >= 0 ? (n as number) : fail(), 3);
  if (load !== null && load.length !== 3) fail();
  return {
    registered: count(v.registered),
    registered_today: count(v.registered_today),
    connected_now: countOrNull(v.connected_now),
    active_7d: count(v.active_7d),
    spaces: count(v.spaces),
    channels: count(v.channels),
    messages: count(v.messages),
    resources: {
      scope: str(r.scope, 500),
      cpu_count: countOrNull(r.cpu_count),
      load_average: load as [number, number, number] | null,
      memory_available_bytes: countOrNull(r.memory_available_bytes),
      memory_total_bytes: countOrNull(r.memory_total_bytes),
      disk_free_bytes: countOrNull(r.disk_free_bytes),
      disk_total_bytes: countOrNull(r.disk_total_bytes),
    },
    updated_at: time(v.updated_at),
  };
}

export interface AdminUser {
  id: string;
  display_name: string;
  username: string;
  email: string;
  is_admin: boolean;
  is_banned: boolean;
  upload_quota_bytes: number | null;
  connected: boolean | null;
  created_at: string | null;
  last_login_at: string | null;
  last_seen_at: string | null;
}

function readUser(value: unknown): AdminUser {
  const v = obj(value);
  return {
    id: id(v.id),
    display_name: str(v.display_name, 200),
    username: str(v.username, 100),
    email: str(v.email, 320),
    is_admin: bool(v.is_admin),
    is_banned: bool(v.is_banned),
    upload_quota_bytes: countOrNull(v.upload_quota_bytes),
    connected: boolOrNull(v.connected),
    created_at: timeOrNull(v.created_at),
    last_login_at: timeOrNull(v.last_login_at),
    last_seen_at: timeOrNull(v.last_seen_at),
  };
}

export interface AdminUserPage {
  items: AdminUser[];
  total: number;
}

export function readUserPage(value: unknown): AdminUserPage {
  const v = obj(value);
  const page = { items: list(v.items, readUser, 500), total: count(v.total) };
  if (page.total < page.items.length) fail();
  return page;
}

export interface AuditEntry {
  id: string;
  created_at: string;
  action: string;
  target_id: string | null;
}

export function readAudit(value: unknown): AuditEntry[] {
  return list(value, (e) => {
    const v = obj(e);
    return { id: typeof v.id === "number" ? String(count(v.id)) : str(v.id, 100), created_at: time(v.created_at), action: str(v.action, 100), target_id: idOrNull(v.target_id) };
  });
}

export interface AdminActivity {
  days: { date: string; messages: number; registered: number }[];
  samples: { cpu_percent: number | null; memory_percent: number | null; active: number }[];
  errors: { created_at: string; user_id: string; error_code: string }[];
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

export function readActivity(value: unknown): AdminActivity {
  const v = obj(value);
  return {
    days: list(v.days, (e) => {
      const d = obj(e);
      return { date: typeof d.date === "string" && DAY.test(d.date) ? d.date : fail(), messages: count(d.messages), registered: count(d.registered) };
    }, 366),
    samples: list(v.samples, (e) => {
      const s = obj(e);
      return { cpu_percent: percentOrNull(s.cpu_percent), memory_percent: percentOrNull(s.memory_percent), active: count(s.active) };
    }, 5000),
    errors: list(v.errors, (e) => {
      const x = obj(e);
      return { created_at: time(x.created_at), user_id: id(x.user_id), error_code: str(x.error_code, 100) };
    }, 1000),
  };
}

export interface AdminReport {
  id: string;
  target_id: string;
  reporter_id: string;
  message_id: string | null;
  reason: string;
  status: string;
  created_at: string;
}

export function readReports(value: unknown): AdminReport[] {
  return list(value, (e) => {
    const v = obj(e);
    return {
      id: id(v.id),
      target_id: id(v.target_id),
      reporter_id: id(v.reporter_id),
      message_id: idOrNull(v.message_id),
      reason: str(v.reason, 2000),
      status: str(v.status, 40),
      created_at: time(v.created_at),
    };
  });
}

export interface VoiceSample {
  username: string;
  session_id: string;
  room: { kind: "channel" | "conversation"; id: string };
  quality: string;
  ping_ms: number | null;
  loss_percent: number | null;
  upload_kbps: number | null;
  download_kbps: number | null;
  fresh: boolean;
  connected: boolean;
  error: string | null;
  updated_at: string;
}

export interface VoiceDiagnostics {
  livekit: { rooms: number | null; participants: number | null; available: boolean };
  active_sessions: number;
  poor_connections: number;
  errors_15m: number;
  stored_bytes: number;
  upload_kbps: number | null;
  download_kbps: number | null;
  source: string;
  samples: VoiceSample[];
}

function readSample(value: unknown): VoiceSample {
  const v = obj(value);
  const channel = v.channel_id === null || v.channel_id === undefined ? null : str(v.channel_id, 100);
  const conversation = v.conversation_id === null || v.conversation_id === undefined ? null : str(v.conversation_id, 100);
  // Exactly one room: a channel or a personal call.
  if ((channel === null) === (conversation === null)) fail();
  return {
    username: str(v.username, 100),
    session_id: str(v.session_id, 200),
    room: channel !== null ? { kind: "channel", id: channel } : { kind: "conversation", id: conversation! },
    quality: str(v.quality, 40),
    ping_ms: numOrNull(v.ping_ms),
    loss_percent: numOrNull(v.loss_percent),
    upload_kbps: numOrNull(v.upload_kbps),
    download_kbps: numOrNull(v.download_kbps),
    fresh: bool(v.fresh),
    connected: bool(v.connected),
    error: strOrNull(v.error, 100),
    updated_at: time(v.updated_at),
  };
}

export function readDiagnostics(value: unknown): VoiceDiagnostics {
  const v = obj(value);
  const l = obj(v.livekit);
  return {
    livekit: { rooms: countOrNull(l.rooms), participants: countOrNull(l.participants), available: bool(l.available) },
    active_sessions: count(v.active_sessions),
    poor_connections: count(v.poor_connections),
    errors_15m: count(v.errors_15m),
    stored_bytes: count(v.stored_bytes),
    upload_kbps: numOrNull(v.upload_kbps),
    download_kbps: numOrNull(v.download_kbps),
    source: str(v.source, 500),
    samples: list(v.samples, readSample, 1000),
  };
}

export function readResetAnswer(value: unknown): { token: string; expires_at: string } {
  const v = obj(value);
  const token = typeof v.token === "string" && /^[\x21-\x7e]{1,512}$/.test(v.token) ? v.token : fail();
  return { token, expires_at: time(v.expires_at) };
}

export function readAccessAnswer(value: unknown): { voice_removed: boolean } {
  return { voice_removed: bool(obj(value).voice_removed) };
}
