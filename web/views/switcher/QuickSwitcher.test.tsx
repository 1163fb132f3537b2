import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it } from "vitest";
import { resetAccount } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import type { NavigationTarget } from "../../workspace/navigation";
import { channelRecord } from "../../workspace/testing";
import type { ConversationEntry } from "../home/overview";
import { QuickSwitcher, type SwitcherOverview } from "./QuickSwitcher";

const SPACE = "10000000-0000-4000-8000-000000000000";
const id = (n: number) => `20000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const USER = { id: id(99), username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const channels = [channelRecord({ id: id(1), space_id: SPACE, name: "общий" }), channelRecord({ id: id(2), space_id: SPACE, name: "рейды" })];
const mira: ConversationEntry = {
  id: id(10),
  user: { id: id(60), username: "mira", display_name: "Мира", avatar_color: null },
  is_group: false,
  title: null,
  owner_id: null,
  participants: [],
  last_message: null,
  unread_count: 150,
  presence: null,
};

let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

function mount(overview: SwitcherOverview) {
  const went: NavigationTarget[] = [];
  let closed = 0;
  act(() =>
    render(
      <QuickSwitcher
        user={USER}
        channels={channels}
        spaceId={SPACE}
        spaceName="Лаборатория"
        unread={new Map()}
        currentId={id(1)}
        onNavigate={(t) => went.push(t)}
        onClose={() => void closed++}
        overview={overview}
      />,
      root,
    ),
  );
  return { went, closed: () => closed };
}
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const input = () => root.querySelector("input") as HTMLInputElement;
const key = (k: string) => act(() => void input().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
const options = () => [...root.querySelectorAll('[role="option"]')].map((o) => [o.querySelector(".qs-name")?.textContent, o.getAttribute("aria-selected")]);

it("moves the selection cyclically and opens the selected conversation with Enter", async () => {
  const { went, closed } = mount({ conversations: async () => [mira] });
  expect(root.textContent).toContain("Загружаем чаты…");
  await flush();
  expect(options()).toEqual([
    ["общий", "true"],
    ["рейды", "false"],
    ["Мира", "false"],
  ]);
  expect(root.querySelector(".qs-badge")?.textContent).toBe("99+");
  expect(root.querySelector(".qs-badge")?.getAttribute("aria-label")).toBe("Непрочитанных сообщений: 150");
  // The tick marks the channel open now.
  expect(root.querySelectorAll(".qs-current").length).toBe(1);
  key("ArrowUp");
  expect(options()[2][1]).toBe("true");
  key("Enter");
  expect(went).toEqual([{ conversationId: id(10) }]);
  expect(closed()).toBe(1);
});

it("still lists the channels when the overview fails, and a channel opens with its community", async () => {
  const { went } = mount({
    conversations: async () => {
      throw new Error("offline");
    },
  });
  await flush();
  expect(root.textContent).toContain("Не удалось загрузить переписки. Каналы доступны.");
  act(() => {
    input().value = "#ды";
    input().dispatchEvent(new Event("input", { bubbles: true }));
  });
  expect(options()).toEqual([["рейды", "true"]]);
  key("Enter");
  expect(went).toEqual([{ channelId: id(2), spaceId: SPACE }]);
});

it("with the unread filter and nothing unread says all is read", async () => {
  mount({ conversations: async () => [{ ...mira, unread_count: 0 }] });
  await flush();
  act(() => (root.querySelector(".qs-unread") as HTMLElement).click());
  expect(options()).toEqual([]);
  expect(root.querySelector(".qs-status")?.textContent).toBe("Всё прочитано");
});
