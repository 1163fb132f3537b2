import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import type { UserRecord } from "../../net";
import { AdminPanel, DIAGNOSTICS_REFRESH_MS, MAIN_REFRESH_MS } from "./AdminPanel";

const ADMIN = "0f4b6c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
const MIRA = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const GONE = "9a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const T = "2026-12-19T10:00:00Z";
const person = (id: string, username: string, extra = {}) => ({
  id,
  display_name: username,
  username,
  email: username + "@z.test",
  is_admin: false,
  is_banned: false,
  upload_quota_bytes: null,
  connected: null,
  created_at: T,
  last_login_at: null,
  last_seen_at: null,
  ...extra,
});
const ANSWERS: Record<string, unknown> = {
  "/api/admin/stats": {
    registered: 2, registered_today: 0, connected_now: null, active_7d: 1, spaces: 1, channels: 1, messages: 0,
    resources: { scope: "узел", cpu_count: null, load_average: null, memory_available_bytes: null, memory_total_bytes: null, disk_free_bytes: null, disk_total_bytes: null },
    updated_at: T,
  },
  "/api/admin/users": { items: [person(ADMIN, "boss", { is_admin: true }), person(MIRA, "mira", { upload_quota_bytes: 0 })], total: 2 },
  "/api/admin/audit": [],
  "/api/admin/activity": { days: [], samples: [], errors: [] },
  "/api/admin/reports": [{ id: "2a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", target_id: GONE, reporter_id: MIRA, message_id: null, reason: "спам", status: "open", created_at: T }],
  "/api/admin/voice-diagnostics": { livekit: { rooms: 0, participants: 0, available: true }, active_sessions: 0, poor_connections: 0, errors_15m: 0, stored_bytes: 0, upload_kbps: null, download_kbps: null, source: "отчёты", samples: [] },
};

let host: HTMLElement;
let fetch: FakeFetch;
let hangDiagnostics: boolean;
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const requests = (path: string) => fetch.calls.filter((c) => new URL(c.url).pathname === path);
const button = (name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name) as HTMLButtonElement;

beforeEach(() => {
  resetAccount();
  TokenStore.write("admin-token");
  hangDiagnostics = false;
  fetch = installFetch((url, init) => {
    const path = new URL(url).pathname;
    if (path === "/api/admin/voice-diagnostics" && hangDiagnostics) return "hang";
    if (init.method === "PATCH" && path.endsWith("/access")) return json(200, { voice_removed: true });
    return json(200, ANSWERS[path]);
  });
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  resetAccount();
});

const mount = async () => {
  act(() => render(<AdminPanel user={{ id: ADMIN, is_admin: true } as UserRecord} onClose={vi.fn()} />, host));
  await flush();
  await flush();
};

describe("administration panel", () => {
  it("an empty quota field sends null and 0 sends 0; an administrator cannot be banned", async () => {
    await mount();
    const select = host.querySelector("select")!;
    act(() => {
      select.value = ADMIN;
      select.dispatchEvent(new Event("change"));
    });
    expect(host.querySelector<HTMLInputElement>(".zv-admin-check input")!.disabled).toBe(true);
    act(() => {
      select.value = MIRA;
      select.dispatchEvent(new Event("change"));
    });
    const quota = host.querySelector<HTMLInputElement>('input[type="number"]')!;
    expect(quota.value).toBe("0");
    const password = [...host.querySelectorAll<HTMLInputElement>('input[type="password"]')].at(-1)!;
    const send = async (value: string) => {
      act(() => {
        quota.value = value;
        quota.dispatchEvent(new Event("input"));
        password.value = "pw";
        password.dispatchEvent(new Event("input"));
      });
      await act(async () => button("Применить к @mira").click());
      await flush();
    };
    await send("");
    await send("0");
    const bodies = requests(`/api/admin/users/${MIRA}/access`).map((c) => JSON.parse(String(c.init.body)).upload_quota_mb);
    expect(bodies).toEqual([null, 0]);
    expect(host.textContent).toContain("Изменения сохранены");
  });

  it("a diagnostics refresh pressed while one runs starts no second request", async () => {
    hangDiagnostics = true;
    await mount();
    act(() => button("Обновить связь").click());
    act(() => button("Обновить связь").click());
    expect(requests("/api/admin/voice-diagnostics")).toHaveLength(1);
  });

  it("a report target that is not on the user page is shown by its id; its reporter by nickname", async () => {
    await mount();
    const report = host.querySelector(".zv-admin-report")!;
    expect(report.querySelector("strong")!.textContent).toBe(GONE);
    expect(report.textContent).toContain("От @mira");
    expect(host.querySelector(".zv-admin-range")!.textContent).toBe("1–2 / 2");
  });

  it("closing stops every schedule", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await mount();
    const before = fetch.calls.length;
    act(() => {
      vi.advanceTimersByTime(MAIN_REFRESH_MS);
    });
    await flush();
    expect(fetch.calls.length).toBe(before + 4);
    act(() => render(null, host));
    act(() => {
      vi.advanceTimersByTime(Math.max(MAIN_REFRESH_MS, DIAGNOSTICS_REFRESH_MS) * 4);
    });
    expect(fetch.calls.length).toBe(before + 4);
  });
});
