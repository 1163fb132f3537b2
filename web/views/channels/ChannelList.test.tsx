import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CategoryRecord, ChannelRecord, UnreadRecord } from "../../net";
import { ChannelList, type ChannelListProps } from "./ChannelList";
import type { ChannelLayout } from "./layout";

const channel = (id: string, category_id: string | null, position: number, kind: "text" | "voice" = "text"): ChannelRecord => ({
  id,
  space_id: "s",
  name: id,
  kind,
  is_forum: false,
  category_id,
  position,
  topic: null,
  slowmode_seconds: 0,
  is_private: false,
});
const CATEGORIES: CategoryRecord[] = [
  { id: "A", name: "Общее", position: 0 },
  { id: "B", name: "Игры", position: 1 },
];
const CHANNELS = [channel("a1", "A", 0), channel("a2", "A", 1), channel("b1", "B", 2), channel("v1", "B", 3, "voice")];
const KEY = "zanvo.categories.u.s";
const mention = (id: string, count: number): UnreadRecord => ({
  channel_id: id,
  space_id: "s",
  unread_count: count,
  mention_count: count,
  first_unread_id: null,
  thread_unread_count: 0,
  thread_mention_count: 0,
});

let host: HTMLElement;
let saves: ChannelLayout[];
let finish: (() => void)[];

const flush = async () => {
  for (let i = 0; i < 3; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const byLabel = (label: string) => host.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`);
const menuItem = (text: string) => [...host.querySelectorAll<HTMLButtonElement>('[role="menu"] button')].find((b) => b.textContent?.trim() === text)!;
const names = () => [...host.querySelectorAll(".zv-channel-name")].map((n) => n.textContent).join(" ");

function mount(props: Partial<ChannelListProps> = {}) {
  act(() =>
    render(
      <ChannelList
        channels={CHANNELS}
        categories={CATEGORIES}
        activeChannelId="a1"
        mayManage={true}
        storageKey={KEY}
        unread={new Map()}
        onSelect={() => {}}
        onSaveLayout={(layout) => {
          saves.push(layout);
          return new Promise<void>((r) => finish.push(r));
        }}
        {...props}
      />,
      host,
    ),
  );
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  saves = [];
  finish = [];
  localStorage.clear();
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe("ChannelList", () => {
  it("a collapsed category with 120 mentions shows 99+, and the collapse is kept under the space's key", () => {
    mount({ unread: new Map([["a1", mention("a1", 70)], ["a2", mention("a2", 50)]]) });
    const header = host.querySelector<HTMLButtonElement>('[data-section="A"] .zv-section-header')!;
    act(() => header.click());
    expect(header.getAttribute("aria-expanded")).toBe("false");
    expect(header.querySelector(".zv-badge")?.textContent).toBe("99+");
    expect(header.querySelector(".zv-badge")?.getAttribute("aria-label")).toBe("Упоминаний: 120");
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(["A"]);
  });

  it.each(['{"A":1}', "not json", '[1, "B"]'])("stored sections %s read as what they hold of section keys", (stored) => {
    localStorage.setItem(KEY, stored);
    mount();
    const collapsed = [...host.querySelectorAll('.zv-section-header[aria-expanded="false"]')].length;
    expect(collapsed).toBe(stored.includes('"B"') ? 1 : 0);
  });

  it("a member sees no menu, no drag handles and no section tools", () => {
    mount({ mayManage: false, onCreateChannel: () => {}, onCategorySettings: () => {} });
    expect(host.querySelectorAll('[aria-label^="Меню канала"], [draggable="true"], .zv-section-tool')).toHaveLength(0);
  });

  it("the menu offers no Выше at the top, saves one move at a time and shows the local order until the server answers", async () => {
    mount();
    act(() => byLabel("Меню канала a1")!.click());
    expect(menuItem("Выше").disabled).toBe(true);
    expect(menuItem("Ниже").disabled).toBe(false);
    act(() => menuItem("Ниже").click());
    await flush();
    expect(names()).toBe("a2 a1 b1 v1");
    expect(host.querySelector('[role="status"]')?.textContent).toBe("Сохраняем порядок…");
    // A second move while the first one runs is not offered.
    act(() => byLabel("Меню канала b1")!.click());
    expect(menuItem("Без категории").disabled).toBe(true);
    expect(saves).toEqual([
      {
        channels: [
          { id: "a2", category_id: "A" },
          { id: "a1", category_id: "A" },
          { id: "b1", category_id: "B" },
          { id: "v1", category_id: "B" },
        ],
        categories: ["A", "B"],
      },
    ]);
    finish[0]();
    await flush();
    expect(host.querySelector('[role="status"]')).toBeNull();
  });

  it("a failed save shows the server's text, and the re-read restores the server's order", async () => {
    let refuse!: (e: Error) => void;
    mount({ onSaveLayout: () => new Promise<void>((_, reject) => (refuse = reject)) });
    act(() => byLabel("Меню канала a2")!.click());
    act(() => menuItem("Игры").click());
    await flush();
    expect(names()).toBe("a1 b1 v1 a2");
    refuse(new Error("Недостаточно прав"));
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Недостаточно прав");
    mount({ channels: [...CHANNELS] });
    expect(names()).toBe("a1 a2 b1 v1");
  });

  it("Escape closes the row menu and hands focus back to its button", () => {
    mount();
    const opener = byLabel("Меню канала a2")!;
    act(() => opener.click());
    expect(host.querySelector('[role="menu"]')).not.toBeNull();
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(host.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
