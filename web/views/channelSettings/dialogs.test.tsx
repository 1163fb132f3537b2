import { render } from "preact";
import { act } from "preact/test-utils";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChannelRecord, ChatMessage, SpaceMember } from "../../net";
import { ChannelSettingsDialog, type ChannelSettingsDialogProps } from "./ChannelSettingsDialog";
import { PinsPanel, PINS_REFRESH_MS } from "./PinsPanel";

const SPACE = "7a1d3f20-0000-4000-8000-000000000001";
const CHANNEL: ChannelRecord = {
  id: "7a1d3f20-0000-4000-8000-000000000101",
  space_id: SPACE,
  name: "общий",
  kind: "text",
  is_forum: false,
  category_id: null,
  position: 0,
  topic: null,
  slowmode_seconds: 45,
  is_private: false,
};
const LEV: SpaceMember = {
  user: { id: "7a1d3f20-0000-4000-8000-000000000302", username: "lev.k", display_name: "Лев Котов", avatar_color: "#7e7cff" } as SpaceMember["user"],
  role: "member",
  can_moderate: false,
  role_ids: [],
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text);
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const key = (k: string) => act(() => void (document.activeElement ?? document).dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));
const type = (el: HTMLInputElement | HTMLTextAreaElement, value: string) =>
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

function settings(overrides: Partial<ChannelSettingsDialogProps> = {}) {
  const calls = {
    updateChannel: vi.fn(),
    setModerator: vi.fn(),
    roles: vi.fn(async () => []),
    access: vi.fn(async () => ({ is_private: false, role_ids: [] })),
    saveAccess: vi.fn(),
  };
  const onClose = vi.fn();
  const onChannelUpdated = vi.fn();
  const onMembersReload = vi.fn();
  act(() =>
    render(
      <ChannelSettingsDialog
        channel={CHANNEL}
        members={[LEV]}
        owner
        categories={[]}
        onChannelUpdated={onChannelUpdated}
        onMembersReload={onMembersReload}
        onClose={onClose}
        api={calls}
        {...overrides}
      />,
      host,
    ),
  );
  return { calls, onClose, onChannelUpdated, onMembersReload };
}

describe("the channel settings dialog", () => {
  it("opens 45 s as the custom interval; saving is impossible until something changed", async () => {
    settings();
    await flush();
    expect(button("Свой интервал")!.getAttribute("aria-pressed")).toBe("true");
    expect(q<HTMLInputElement>('input[type="number"]')!.value).toBe("45");
    expect(button("Сохранить")!.disabled).toBe(true);
    expect(q(".cs-footer-status")!.textContent).toBe("Все изменения сохранены");
    act(() => button("5 сек")!.click());
    expect(button("Сохранить")!.disabled).toBe(false);
    expect(q(".cs-footer-status")!.textContent).toBe("Есть несохранённые изменения");
  });

  it("stays open while the save runs; a refused save keeps the form with its error", async () => {
    const { calls, onClose, onChannelUpdated } = settings();
    const answer = deferred<ChannelRecord>();
    calls.updateChannel.mockReturnValue(answer.promise);
    await flush();
    const name = q<HTMLInputElement>(".cs-field input")!;
    type(name, "болталка");
    act(() => button("Сохранить")!.click());
    expect(q(".cs-footer-status")!.textContent).toContain("Сохраняем…");
    expect(button("Закрыть")!.disabled).toBe(true);
    key("Escape");
    act(() => q<HTMLElement>(".zv-dialog-backdrop")!.click());
    act(() => button("Сохранить")!.click());
    expect(onClose).not.toHaveBeenCalled();
    expect(calls.updateChannel).toHaveBeenCalledTimes(1);
    expect(calls.updateChannel).toHaveBeenCalledWith(CHANNEL.id, { name: "болталка", category_id: null, topic: "", slowmode_seconds: 45 });
    answer.reject(new Error("Имя занято"));
    await flush();
    expect(q('[role="alert"]')!.textContent).toBe("Имя занято");
    expect(q<HTMLInputElement>(".cs-field input")!.value).toBe("болталка");
    expect(onChannelUpdated).not.toHaveBeenCalled();
    key("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("the moderator box shows the new value only once the server took it", async () => {
    const { calls, onMembersReload } = settings();
    const answer = deferred<void>();
    calls.setModerator.mockReturnValueOnce(answer.promise).mockRejectedValueOnce(new Error(""));
    await flush();
    act(() => button("Модераторы сервера")!.click());
    const box = () => q<HTMLInputElement>('input[aria-label="Модератор @lev.k"]')!;
    act(() => box().click());
    expect(box().checked).toBe(false);
    expect(calls.setModerator).toHaveBeenCalledWith(SPACE, LEV.user.id, true);
    answer.resolve();
    await flush();
    expect(box().checked).toBe(true);
    expect(onMembersReload).toHaveBeenCalled();
    expect(q(".cs-footer-status")!.textContent).toBe("Права участника обновлены");
    act(() => box().click());
    await flush();
    expect(box().checked).toBe(true);
    expect(q('[role="alert"]')!.textContent).toBe("Не удалось изменить права");
  });

  it("a member who is not the owner sees no tabs and no access editor", async () => {
    const { calls } = settings({ owner: false });
    await flush();
    expect(button("Модераторы сервера")).toBeUndefined();
    expect(q('[aria-label="Доступ к каналу"]')).toBeNull();
    expect(calls.access).not.toHaveBeenCalled();
  });
});

const pin = (n: number): ChatMessage =>
  ({
    id: `9b0c0000-0000-4000-8000-00000000000${n}`,
    channel_id: CHANNEL.id,
    content: "закреп " + n,
    created_at: "2026-12-19T10:00:00.000Z",
    author: { id: LEV.user.id, username: "lev.k", display_name: "Лев Котов", avatar_color: "#7e7cff" },
    is_pinned: true,
  }) as unknown as ChatMessage;

describe("the pins panel", () => {
  it("a refresh that answers while an unpin runs does not bring the message back", async () => {
    vi.useFakeTimers();
    const refresh = deferred<ChatMessage[]>();
    const unpin = deferred<ChatMessage>();
    const api = {
      pins: vi.fn().mockResolvedValueOnce([pin(1), pin(2)]).mockReturnValueOnce(refresh.promise).mockResolvedValue([pin(2)]),
      unpin: vi.fn().mockReturnValue(unpin.promise),
    };
    const updated = vi.fn();
    act(() => render(<PinsPanel channel={CHANNEL} moderator refreshKey={0} onClose={() => {}} onMessageUpdated={updated} api={api} />, host));
    await flush();
    expect(document.querySelectorAll(".pins-card")).toHaveLength(2);
    // A refresh goes out, then the unpin starts and ends before that refresh answers.
    await act(async () => void vi.advanceTimersByTime(PINS_REFRESH_MS));
    act(() => button("Открепить сообщение @lev.k")!.click());
    unpin.resolve({ ...pin(1), is_pinned: false } as ChatMessage);
    await flush();
    refresh.resolve([pin(1), pin(2)]);
    await flush();
    expect([...document.querySelectorAll(".pins-card-text")].map((e) => e.textContent)).toEqual(["закреп 2"]);
    expect(updated).toHaveBeenCalledTimes(1);
    await act(async () => void vi.advanceTimersByTime(PINS_REFRESH_MS));
    await flush();
    expect(document.querySelectorAll(".pins-card")).toHaveLength(1);
  });

  it("shows the empty texts by role, and an error keeps the list", async () => {
    const api = { pins: vi.fn().mockResolvedValueOnce([]), unpin: vi.fn() };
    act(() => render(<PinsPanel channel={CHANNEL} moderator={false} refreshKey={0} onClose={() => {}} onMessageUpdated={() => {}} api={api} />, host));
    await flush();
    expect(q(".pins-empty")!.textContent).toBe("Важное — под рукойЗдесь появятся сообщения, закреплённые владельцем или модераторами.");
    api.pins.mockRejectedValueOnce(new Error(""));
    act(() => render(<PinsPanel channel={CHANNEL} moderator refreshKey={1} onClose={() => {}} onMessageUpdated={() => {}} api={api} />, host));
    await flush();
    expect(q('[role="alert"]')!.textContent).toBe("Ошибка загрузки");
    expect(q(".pins-empty")!.textContent).toContain("Не удалось получить сообщения. Попробуем ещё раз автоматически.");
    expect(q(".pins-empty")!.textContent).toContain("Закрепите сообщение через меню в чате.");
  });

  it("Escape in the settings dialog over the open side panel closes only the dialog", async () => {
    const closed: string[] = [];
    const api = { pins: vi.fn(async () => [pin(1)]), unpin: vi.fn() };
    function Both() {
      const [dialog, setDialog] = useState(false);
      return (
        <>
          <PinsPanel channel={CHANNEL} moderator refreshKey={0} onClose={() => closed.push("pins")} onMessageUpdated={() => {}} api={api} />
          <button onClick={() => setDialog(true)}>open</button>
          {dialog && (
            <ChannelSettingsDialog
              channel={CHANNEL}
              members={[]}
              owner={false}
              categories={[]}
              onChannelUpdated={() => {}}
              onMembersReload={() => {}}
              onClose={() => {
                closed.push("settings");
                setDialog(false);
              }}
            />
          )}
        </>
      );
    }
    const wide = { matches: false, addEventListener() {}, removeEventListener() {} } as unknown as MediaQueryList;
    vi.spyOn(window, "matchMedia").mockReturnValue(wide);
    act(() => render(<Both />, host));
    await flush();
    expect(q(".pins-panel")!.getAttribute("role")).toBe("complementary");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Закрыть закрепы");
    // The side panel keeps no Tab: from its last button the focus may leave it.
    const last = [...document.querySelectorAll<HTMLButtonElement>(".pins-panel button")].at(-1)!;
    last.focus();
    expect(last.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }))).toBe(true);
    act(() => button("open")!.click());
    key("Escape");
    expect(closed).toEqual(["settings"]);
    key("Escape");
    expect(closed).toEqual(["settings", "pins"]);
  });
});
