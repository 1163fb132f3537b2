// The administration API; every answer is checked before the panel sees it.
import { apiRequest, pathId } from "../../net";
import * as r from "./records";

const json = (method: string, body: unknown) => ({ method, body: JSON.stringify(body) });

export const fetchStats = async () => r.readStats(await apiRequest("/admin/stats"));

export async function fetchUsers(query: string, offset: number, connectedOnly: boolean) {
  const params = new URLSearchParams({ q: query, offset: String(offset), connected_only: String(connectedOnly) });
  return r.readUserPage(await apiRequest("/admin/users?" + params.toString()));
}

export const fetchAudit = async () => r.readAudit(await apiRequest("/admin/audit"));
export const fetchActivity = async () => r.readActivity(await apiRequest("/admin/activity"));
export const fetchReports = async () => r.readReports(await apiRequest("/admin/reports"));
export const fetchDiagnostics = async () => r.readDiagnostics(await apiRequest("/admin/voice-diagnostics"));

export async function createResetLink(userId: string, currentPassword: string) {
  return r.readResetAnswer(await apiRequest(`/admin/users/${pathId(userId)}/password-reset`, json("POST", { current_password: currentPassword })));
}

export interface AccessChange {
  current_password: string;
  is_banned: boolean;
  revoke_sessions: boolean;
  /** null: the server's default. */
  upload_quota_mb: number | null;
}

export async function applyAccess(userId: string, change: AccessChange) {
  return r.readAccessAnswer(await apiRequest(`/admin/users/${pathId(userId)}/access`, json("PATCH", change)));
}

export async function setReportStatus(reportId: string, status: "resolved" | "dismissed") {
  await apiRequest(`/admin/reports/${pathId(reportId)}`, json("PATCH", { status }));
}
