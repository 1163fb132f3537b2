import { describe, expect, it } from "vitest";
import { ADMIN_INVALID, readActivity, readDiagnostics, readReports, readResetAnswer, readStats, readUserPage } from "./records";

const ID = "5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f";
const T = "2026-12-19T10:00:00Z";
const stats = {
  registered: 3,
  registered_today: 1,
  connected_now: null,
  active_7d: 2,
  spaces: 1,
  channels: 4,
  messages: 10,
  resources: { scope: "узел", cpu_count: 4, load_average: [0.1, 0.2, 0.3], memory_available_bytes: 1, memory_total_bytes: 2, disk_free_bytes: null, disk_total_bytes: null },
  updated_at: T,
};
const user = { id: ID, display_name: "Тестер", username: "tester", email: "t@z.test", is_admin: false, is_banned: false, upload_quota_bytes: 0, connected: null, created_at: T, last_login_at: null, last_seen_at: null };
const sample = { username: "tester", session_id: "s1", channel_id: ID, quality: "good", ping_ms: 40, loss_percent: null, upload_kbps: 1, download_kbps: 2, fresh: true, connected: true, error: null, updated_at: T };
const diag = { livekit: { rooms: null, participants: 2, available: true }, active_sessions: 1, poor_connections: 0, errors_15m: 0, stored_bytes: 5, upload_kbps: null, download_kbps: 3.5, source: "отчёты", samples: [sample] };

const refused = (read: () => unknown) => expect(read).toThrow(ADMIN_INVALID);

describe("administration records", () => {
  it("well-formed answers pass; a quota of 0 stays 0 and null stays null", () => {
    expect(readStats(stats).connected_now).toBeNull();
    const page = readUserPage({ items: [user, { ...user, id: ID.replace("5f", "6f"), upload_quota_bytes: null }], total: 2 });
    expect(page.items.map((u) => u.upload_quota_bytes)).toEqual([0, null]);
    expect(readDiagnostics(diag).samples[0].room).toEqual({ kind: "channel", id: ID });
    expect(readResetAnswer({ token: "abc_DEF-1", expires_at: T })).toEqual({ token: "abc_DEF-1", expires_at: T });
  });

  it.each([
    ["stats without updated_at", () => readStats({ ...stats, updated_at: undefined })],
    ["stats with two load averages", () => readStats({ ...stats, resources: { ...stats.resources, load_average: [1, 2] } })],
    ["stats with a negative count", () => readStats({ ...stats, messages: -1 })],
    ["a user with a text quota", () => readUserPage({ items: [{ ...user, upload_quota_bytes: "0" }], total: 1 })],
    ["a user with a bad id", () => readUserPage({ items: [{ ...user, id: "../x" }], total: 1 })],
    ["a total below the page", () => readUserPage({ items: [user], total: 0 })],
    ["a report with a bad message id", () => readReports([{ id: ID, target_id: ID, reporter_id: ID, message_id: "m1", reason: "x", status: "open", created_at: T }])],
    ["a day with a bad date", () => readActivity({ days: [{ date: "19.12.2026", messages: 1, registered: 0 }], samples: [], errors: [] })],
    ["a sample over 100 percent", () => readActivity({ days: [], samples: [{ cpu_percent: 130, memory_percent: null, active: 1 }], errors: [] })],
    ["a voice sample in two rooms", () => readDiagnostics({ ...diag, samples: [{ ...sample, conversation_id: ID }] })],
    ["a voice sample in no room", () => readDiagnostics({ ...diag, samples: [{ ...sample, channel_id: null }] })],
    ["a reset token with a space", () => readResetAnswer({ token: "a b", expires_at: T })],
    ["a reset answer with an unreadable time", () => readResetAnswer({ token: "ab", expires_at: "soon" })],
  ])("%s is refused", (_name, read) => refused(read));
});
