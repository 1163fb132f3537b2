import { render } from "preact";
import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { UserRecord } from "../../net";
import * as resetPage from "../auth/ResetPasswordPage";
import type { AdminPanelProps, WorkspaceModule, WorkspaceProps } from "./contract";
import { loadResetPage, preloadChunk, Router, type ResetPageModule } from "./Router";
import type { SessionCallbacks } from "./session-loader";

const user = (id: string, is_admin = false): UserRecord => ({ id, username: "u" + id.slice(0, 4), display_name: "U", avatar_color: null, is_admin });
const ANYA = user("0b7f3f0e-5d2a-4c1e-9f0a-1a2b3c4d5e6f");
const BORIS = user("1b7f3f0e-5d2a-4c1e-9f0a-1a2b3c4d5e6f");
const ADMIN = user("2b7f3f0e-5d2a-4c1e-9f0a-1a2b3c4d5e6f", true);

let box: HTMLElement;
let session: SessionCallbacks;
let mounts: string[];
const retry = vi.fn();

function Workspace({ user, onLogout, theme, onTheme }: WorkspaceProps) {
  const [first] = useState(() => {
    mounts.push(user.id);
    return user.id;
  });
  return (
    <div class="ws" data-first={first} data-theme-shown={theme}>
      <button class="logout" onClick={onLogout} />
      <button class="oled" onClick={() => onTheme("oled")} />
    </div>
  );
}
function AdminPanel({ onClose }: AdminPanelProps) {
  return <div class="admin"><button class="close" onClick={onClose} /></div>;
}
const module: WorkspaceModule = { Workspace, AdminPanel };

async function show(
  props: { resetToken?: string | null; load?: () => Promise<WorkspaceModule>; loadReset?: () => Promise<ResetPageModule> } = {},
) {
  await act(async () => {
    render(
      <Router
        resetToken={props.resetToken ?? null}
        load={props.load ?? (() => Promise.resolve(module))}
        loadReset={props.loadReset ?? (() => Promise.resolve(resetPage))}
        startLoader={(callbacks) => {
          session = callbacks;
          return { retry, stop: () => {} };
        }}
      />,
      box,
    );
  });
}
// Two rounds: effects run when the first ends, and what they load lands in the second.
const report = async (fn: () => void) => {
  await act(async () => {
    fn();
    await new Promise((r) => setTimeout(r, 0));
  });
  await act(() => new Promise((r) => setTimeout(r, 0)));
};
const openAdmin = () => report(() => window.dispatchEvent(new Event("zanvo:open-admin")));

beforeEach(() => {
  localStorage.clear();
  mounts = [];
  retry.mockClear();
  box = document.createElement("div");
});
afterEach(() => act(() => render(null, box)));

it("chooses loading, server unavailable, workspace and sign-in in that order", async () => {
  await show();
  await report(() => session.onLoading(true));
  expect(box.textContent).toBe("Зажигаем Zanvo…");
  await report(() => {
    session.onLoading(false);
    session.onError("Сервер перегружен");
  });
  expect(box.querySelector("h1")!.textContent).toBe("Сервер пока недоступен");
  expect(box.querySelector('[role="alert"]')!.textContent).toBe("Сервер перегружен");
  act(() => box.querySelector<HTMLButtonElement>(".zv-status-retry")!.click());
  expect(retry).toHaveBeenCalledTimes(1);
  await report(() => session.onUser(ANYA));
  expect(box.querySelector(".ws")).not.toBeNull();
  await report(() => {
    session.onUser(null);
    session.onError("");
  });
  expect(box.querySelector(".zv-auth h2")!.textContent).toBe("Войти в Zanvo");
});

it("a non-administrator's open-admin event shows nothing; an administrator's opens the panel", async () => {
  await show();
  await report(() => session.onUser(ANYA));
  await openAdmin();
  expect(box.querySelector(".admin")).toBeNull();
  await report(() => session.onUser(ADMIN));
  await openAdmin();
  expect(box.querySelector(".admin")).not.toBeNull();
  await report(() => box.querySelector<HTMLButtonElement>(".close")!.click());
  expect(box.querySelector(".admin")).toBeNull();
  await openAdmin();
  await report(() => box.querySelector<HTMLButtonElement>(".logout")!.click());
  expect(box.querySelector(".admin")).toBeNull();
  expect(box.querySelector(".zv-auth")).not.toBeNull();
});

it("the workspace gets the stored theme preference; choosing one applies and stores it", async () => {
  localStorage.setItem("zanvo.theme", "dark");
  await show();
  await report(() => session.onUser(ANYA));
  expect(box.querySelector<HTMLElement>(".ws")!.dataset.themeShown).toBe("midnight");
  await report(() => box.querySelector<HTMLButtonElement>(".oled")!.click());
  expect(box.querySelector<HTMLElement>(".ws")!.dataset.themeShown).toBe("oled");
  expect([localStorage.getItem("zanvo.theme"), document.documentElement.dataset.theme]).toEqual(["oled", "oled"]);
});

it("another user always gets a fresh workspace", async () => {
  await show();
  await report(() => session.onUser(ANYA));
  await report(() => session.onUser({ ...ANYA, display_name: "Анна" }));
  await report(() => session.onUser(BORIS));
  expect(mounts).toEqual([ANYA.id, BORIS.id]);
});

it("a reset link wins even over a signed-in user, until it is done", async () => {
  await show({ resetToken: "once" });
  await report(() => session.onUser(ANYA));
  expect(box.querySelector("h2")!.textContent).toBe("Восстановление доступа");
});

it("a workspace chunk that fails to load can be loaded again", async () => {
  let fail = true;
  await show({ load: () => (fail ? Promise.reject(new Error("chunk")) : Promise.resolve(module)) });
  await report(() => session.onUser(BORIS));
  expect(box.querySelector(".ws")).toBeNull();
  expect(box.querySelector(".zv-status-retry")).not.toBeNull();
  fail = false;
  await report(() => box.querySelector<HTMLButtonElement>(".zv-status-retry")!.click());
  expect(box.querySelector(".ws")).not.toBeNull();
});

it("a preloaded reset page shows on the first render; one that fails to load can be loaded again", async () => {
  await preloadChunk(loadResetPage);
  render(<Router resetToken="once" startLoader={() => ({ retry, stop: () => {} })} />, box);
  expect(box.querySelector("h2")!.textContent).toBe("Восстановление доступа");
  act(() => render(null, box));

  let fail = true;
  await show({ resetToken: "once", loadReset: () => (fail ? Promise.reject(new Error("chunk")) : Promise.resolve(resetPage)) });
  await report(() => {});
  expect(box.querySelector("h2")).toBeNull();
  fail = false;
  await report(() => box.querySelector<HTMLButtonElement>(".zv-status-retry")!.click());
  expect(box.querySelector("h2")!.textContent).toBe("Восстановление доступа");
});
