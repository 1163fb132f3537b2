import { render } from "preact";
import { act } from "preact/test-utils";
import { useEffect } from "preact/hooks";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { UserRecord } from "../net";
import { resetAccount } from "../net/testKit";
import { fakeOpener } from "../net/testSockets";
import { TokenStore } from "../net/tokens";
import type { DialogProps, HomeViewProps, NavigatingProps, WorkspaceFeatures } from "./slots";
import { Workspace } from "./Workspace";
import { workspaceApi } from "./testing";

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
