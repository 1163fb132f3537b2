import { render } from "preact";
import { act } from "preact/test-utils";
import { useEffect } from "preact/hooks";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { UserRecord } from "../net";
import { installFetch, json, resetAccount } from "../net/testKit";
import { fakeOpener } from "../net/testSockets";
import { TokenStore } from "../net/tokens";
import type { DialogProps, HomeViewProps, NavigatingProps, WorkspaceFeatures } from "./slots";
import { Workspace } from "./Workspace";
import { channelRecord, workspaceApi } from "./testing";

const USER: UserRecord = { id: "66666666-6666-4666-8666-666666666666", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const SPACE = { id: "77777777-7777-4777-8777-777777777777", name: "Лаборатория", owner_id: null, invite_code: "LAB" };

let root: HTMLElement;
const noWatch = () => () => {};
const api = workspaceApi({ spaces: async () => [SPACE], createSpace: async () => SPACE, joinSpace: async () => SPACE });

// Home has its own tests; here the frame shows its empty place.
function mount(features: Partial<WorkspaceFeatures> = { home: null, saved: null }) {
  const options = { api, openSocial: fakeOpener().opener, socketEnv: { watch: noWatch }, readEnv: { watch: noWatch }, watch: noWatch };
  act(() =>
    render(
      <Workspace user={USER} theme="system" onTheme={() => {}} onUserUpdated={() => {}} onLogout={() => {}} features={features} controllerOptions={options} notificationOptions={{ fetchUpcoming: async () => [] }} callOptions={{ ping: async () => 1 }} />,
      root,
    ),
  );
}

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  // Views that read on their own (the scene banner) must not reach the network.
  installFetch(() => json(404, { detail: "Не найдено" }));
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

it("shows the loading page until the spaces are read, then the frame with the empty home", async () => {
  mount();
  expect(root.textContent).toContain("Зажигаем Zanvo…");
  await flush();
  expect(root.querySelector(".zv-wp-name")?.textContent).toBe("Тестер");
  expect(root.textContent).toContain("Друзья и личные сообщения");
  // Features that are not there have no entry points.
  expect(root.textContent).not.toContain("Каналы и чаты");
  expect(root.querySelector('[aria-label="Избранное"]')).toBeNull();
});

it("\"Избранное\" covers home without unmounting it, and either close returns to it", async () => {
  let mounts = 0;
  const Home = (p: HomeViewProps) => {
    useEffect(() => void mounts++, []);
    return (
      <p class="fake-home" data-saved={String(p.savedShown)}>
        <button class="fake-back" onClick={() => p.onCloseSaved?.()}>к сообщениям</button>
      </p>
    );
  };
  const Saved = (p: DialogProps) => (
    <div class="fake-saved">
      <button class="fake-saved-close" onClick={p.onClose}>закрыть</button>
    </div>
  );
  mount({ home: Home, saved: Saved });
  await flush();
  const home = () => root.querySelector(".fake-home")?.getAttribute("data-saved");
  const saved = () => root.querySelector(".fake-saved");
  expect(home()).toBe("false");
  for (const close of [".fake-back", ".fake-saved-close"]) {
    act(() => (root.querySelector('[aria-label="Избранное"]') as HTMLElement).click());
    expect(home()).toBe("true");
    expect(saved()).not.toBeNull();
    act(() => (root.querySelector(close) as HTMLElement).click());
    expect(home()).toBe("false");
    expect(saved()).toBeNull();
  }
  expect(mounts).toBe(1);
});

it("a filled slot gets its place: the home view and the quick switcher behind Ctrl+K", async () => {
  const Home = (p: HomeViewProps) => <p class="fake-home">дом {p.user.username}</p>;
  const Switcher = (p: NavigatingProps) => (
    <div role="dialog" aria-modal="true">
      <button class="fake-close" onClick={p.onClose}>закрыть</button>
    </div>
  );
  mount({ home: Home, quickSwitcher: Switcher });
  await flush();
  expect(root.querySelector(".fake-home")?.textContent).toBe("дом tester");
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true })));
  expect(root.querySelector('[role="dialog"]')).not.toBeNull();
  act(() => (root.querySelector(".fake-close") as HTMLElement).click());
  expect(root.querySelector('[role="dialog"]')).toBeNull();
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true, shiftKey: true })));
  expect(root.querySelector('[role="dialog"]')).toBeNull();
});

it("the community and channel menus open the settings the workspace mounts, on the chosen section and channel", async () => {
  installFetch(() => json(200, { landscape: "orbit", sound: "bells" }));
  const ownSpace = { ...SPACE, owner_id: USER.id };
  const channel = channelRecord({ id: "88888888-8888-4888-8888-888888888888", space_id: SPACE.id, name: "общий" });
  const opened: string[] = [];
  const CommunitySettings = (p: { space: { id: string }; section?: string; onClose(): void }) => (opened.push(`space ${p.space.id} ${p.section}`), <button class="fake-close" onClick={p.onClose}>x</button>);
  const options = {
    api: workspaceApi({ spaces: async () => [ownSpace], community: async (spaceId) => ({ spaceId, channels: [channel], members: [], categories: [], roles: [] }) }),
    openSocial: fakeOpener().opener,
    socketEnv: { watch: noWatch },
    readEnv: { watch: noWatch },
    watch: noWatch,
  };
  act(() =>
    render(
      <Workspace
        user={USER}
        theme="system"
        onTheme={() => {}}
        onUserUpdated={() => {}}
        onLogout={() => {}}
        features={{ home: null, saved: null, communitySettings: CommunitySettings as unknown as WorkspaceFeatures["communitySettings"] }}
        controllerOptions={options}
        notificationOptions={{ fetchUpcoming: async () => [] }}
      />,
      root,
    ),
  );
  await flush();
  act(() => (root.querySelector('button[aria-label^="Лаборатория"]') as HTMLElement).click());
  await flush();
  const click = (selector: string, text?: string) =>
    act(() => [...root.querySelectorAll<HTMLElement>(selector)].find((b) => text === undefined || b.textContent?.trim() === text)!.click());
  click('[aria-label="Меню сервера Лаборатория"]');
  click('[role="menu"] button', "Роли и участники");
  click(".fake-close");
  click('[aria-label="Меню канала общий"]');
  click('[role="menu"] button', "Настройки канала");
  await flush();
  expect(opened.filter((o, i) => o !== opened[i - 1])).toEqual([`space ${SPACE.id} roles`]);
  expect(root.querySelector(".cs-dialog")?.textContent).toContain("общий");
  // The scene banner follows the community's scene.
  expect(root.querySelector(".zv-server-art")?.className).toBe("zv-cardscape zv-scene-orbit zv-server-art");
});

it("changing space clears the settings of the one left", async () => {
  const OTHER = { id: "88888888-8888-4888-8888-888888888888", name: "Другой", owner_id: null, invite_code: null };
  const owner = { user: USER, role: "owner", can_moderate: true, role_ids: [] };
  const twoSpaces = workspaceApi({
    spaces: async () => [SPACE, OTHER],
    community: async (spaceId) => ({ spaceId, channels: [], members: [owner], categories: [], roles: [] }),
  });
  const Settings = (p: { space: { name: string }; onClose(): void }) => (
    <div role="dialog" aria-modal="true" class="fake-settings">
      {p.space.name}
    </div>
  );
  const options = { api: twoSpaces, openSocial: fakeOpener().opener, socketEnv: { watch: noWatch }, readEnv: { watch: noWatch }, watch: noWatch };
  act(() =>
    render(
      <Workspace
        user={USER}
        theme="system"
        onTheme={() => {}}
        onUserUpdated={() => {}}
        onLogout={() => {}}
        features={{ home: null, saved: null, communitySettings: Settings as unknown as WorkspaceFeatures["communitySettings"] }}
        controllerOptions={options}
        notificationOptions={{ fetchUpcoming: async () => [] }}
      />,
      root,
    ),
  );
  await flush();
  act(() => (root.querySelector(`[aria-label="${SPACE.name}"]`) as HTMLElement).click());
  await flush();
  act(() => (root.querySelector(`[aria-label="Меню сервера ${SPACE.name}"]`) as HTMLElement).click());
  const item = [...root.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent?.includes("Настройки сервера"))!;
  act(() => item.click());
  expect(root.querySelector(".fake-settings")?.textContent).toBe(SPACE.name);
  act(() => (root.querySelector(`[aria-label="${OTHER.name}"]`) as HTMLElement).click());
  await flush();
  expect(root.querySelector(".fake-settings")).toBeNull();
});

it("the switcher asks before leaving an unsent thread reply and stays on cancel", async () => {
  const { setThreadAreaState } = await import("../views/threads/areaState");
  const { channelRecord } = await import("./testing");
  const CHAT = "88888888-8888-4888-8888-888888888888";
  // A voice channel: no channel session reads history here.
  const general = channelRecord({ id: "99999999-9999-4999-8999-999999999999", space_id: SPACE.id, name: "Голосовая", kind: "voice" });
  const Switcher = (p: NavigatingProps) => (
    <div role="dialog" aria-modal="true">
      <button class="fake-go" onClick={() => (p.onNavigate({ conversationId: CHAT }), p.onClose())}>в чат</button>
    </div>
  );
  const Home = (p: HomeViewProps) => <p class="fake-home">{p.target?.id ?? "нет"}</p>;
  const options = { api: { ...api, community: async (spaceId: string) => ({ spaceId, channels: [general], members: [], categories: [], roles: [] }) } };
  const base = { openSocial: fakeOpener().opener, socketEnv: { watch: noWatch }, readEnv: { watch: noWatch }, watch: noWatch };
  act(() =>
    render(
      <Workspace
        user={USER}
        theme="system"
        onTheme={() => {}}
        onUserUpdated={() => {}}
        onLogout={() => {}}
        features={{ home: Home, saved: null, quickSwitcher: Switcher, threadArea: null }}
        controllerOptions={{ ...base, ...options }}
        notificationOptions={{ fetchUpcoming: async () => [] }}
      />,
      root,
    ),
  );
  await flush();
  act(() => (root.querySelector('button[aria-label^="Лаборатория"]') as HTMLElement).click());
  await flush();
  // The page's own question, never the browser's confirm().
  const original = window.confirm;
  const native = vi.fn(() => true);
  window.confirm = native;
  setThreadAreaState({ visibleThreadId: null, dirty: true });
  try {
    const go = async () => {
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true })));
      act(() => (root.querySelector(".fake-go") as HTMLElement).click());
      await flush();
      const question = document.querySelector('[role="dialog"][aria-label="Удалить несохранённый черновик обсуждения?"]');
      expect(question?.textContent).toContain("Удалить несохранённый черновик обсуждения?");
      return question as HTMLElement;
    };
    const answer = async (question: HTMLElement, text: string) => {
      act(() => [...question.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!.click());
      await flush();
    };
    await answer(await go(), "Отмена");
    expect(root.querySelector(".zv-workspace")?.hasAttribute("data-home")).toBe(false);
    expect(document.querySelector('[aria-label="Удалить несохранённый черновик обсуждения?"]')).toBeNull();
    await answer(await go(), "Удалить");
    expect(root.querySelector(".zv-workspace")?.hasAttribute("data-home")).toBe(true);
    expect(root.querySelector(".fake-home")?.textContent).toBe(CHAT);
    expect(native).not.toHaveBeenCalled();
  } finally {
    setThreadAreaState({ visibleThreadId: null, dirty: false });
    window.confirm = original;
  }
});
