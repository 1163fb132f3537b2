import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CategoryRecord, ChannelRecord, SpaceMember, SpaceRecord } from "../../net";
import { CommunitySettingsApi, readRoleDetails, swapCategories, type RoleDetail } from "./api";
import { CommunitySettingsDialog, type CommunitySettingsProps } from "./CommunitySettingsDialog";

const id = (n: number) => `7a1d3f20-0000-4000-8000-${String(n).padStart(12, "0")}`;
const SPACE: SpaceRecord = { id: id(1), name: "Zanvo Лаборатория", owner_id: id(301), invite_code: "ZANVO-LAB" };
const CATEGORIES: CategoryRecord[] = [
  { id: id(11), name: "Общее", position: 0 },
  { id: id(12), name: "Игры", position: 1 },
];
const channel = (n: number, category: string | null, position: number): ChannelRecord => ({
  id: id(n),
  space_id: SPACE.id,
  name: "канал " + n,
  kind: "text",
  is_forum: false,
  category_id: category,
  position,
  topic: null,
  slowmode_seconds: 0,
  is_private: false,
});
const CHANNELS = [channel(101, id(11), 0), channel(102, id(11), 1), channel(103, id(12), 2)];
const member = (n: number, role: string, can_moderate = false, role_ids: string[] = []): SpaceMember => ({
  user: { id: id(n), username: "u" + n, display_name: "Участник " + n, avatar_color: "#7e7cff" } as SpaceMember["user"],
  role,
  can_moderate,
  role_ids,
});
const OFF = { view_channels: false, send_messages: false, connect_voice: false, share_screen: false, manage_channels: false, manage_messages: false };
const ROLE: RoleDetail = { id: id(201), name: "Тихие", color: "#3ecf8e", rights: OFF };

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const q = <T extends Element = HTMLElement>(s: string) => document.querySelector<T>(s);
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text);
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

function open(props: Partial<CommunitySettingsProps> = {}) {
  const api = Object.fromEntries(Object.keys(CommunitySettingsApi).map((k) => [k, vi.fn(async () => undefined)])) as unknown as Record<
    keyof typeof CommunitySettingsApi,
    ReturnType<typeof vi.fn>
  >;
  api.roles.mockResolvedValue([ROLE]);
  const onReload = vi.fn();
  const onClose = vi.fn();
  act(() =>
    render(
      <CommunitySettingsDialog
        space={SPACE}
        channels={CHANNELS}
        categories={CATEGORIES}
        members={[member(301, "owner", true), member(302, "member")]}
        owner
        onSpaceUpdated={() => {}}
        onReload={onReload}
        onClose={onClose}
        api={api as unknown as typeof CommunitySettingsApi}
        {...props}
      />,
      host,
    ),
  );
  return { api, onReload, onClose };
}

describe("community settings", () => {
  it("a non-owner manager sees no roles section and cannot rename the community", async () => {
    const { api } = open({ owner: false });
    await flush();
    const sections = [...document.querySelectorAll('nav[aria-label="Разделы настроек"] button')].map((b) => b.textContent);
    expect(sections).toEqual(["Обзор", "Категории", "Эмодзи и звуки"]);
    expect(button("Сохранить название")).toBeUndefined();
    expect(q("body")!.textContent).toContain("Название изменяет только владелец.");
    expect(api.roles).not.toHaveBeenCalled();
  });

  it("a delete asks again when another category is pressed; the second press on it deletes", async () => {
    const { api, onReload } = open({ section: "categories" });
    await flush();
    act(() => button("Удалить категорию Общее")!.click());
    expect(q(".cm-confirm")!.textContent).toBe("Нажмите удаление ещё раз для подтверждения. Каналы и сообщения сохранятся.");
    act(() => button("Удалить категорию Игры")!.click());
    expect(api.deleteCategory).not.toHaveBeenCalled();
    act(() => button("Удалить категорию Игры")!.click());
    await flush();
    expect(api.deleteCategory).toHaveBeenCalledWith(SPACE.id, id(12));
    expect(onReload).toHaveBeenCalledTimes(1);
    expect(q(".cm-confirm")).toBeNull();
    expect(q(".cs-footer-status")!.textContent).toBe("Изменения сохранены");
  });

  it("moving a category down saves the layout with the channels as they are", async () => {
    const { api } = open({ section: "categories" });
    await flush();
    act(() => button("Ниже: Общее")!.click());
    await flush();
    expect(api.saveLayout).toHaveBeenCalledWith(SPACE.id, {
      categories: [id(12), id(11)],
      channels: CHANNELS.map((c) => ({ id: c.id, category_id: c.category_id })),
    });
    expect(swapCategories(CATEGORIES, CHANNELS, 0, -1)).toBeNull();
  });

  it("a role saved with all rights off keeps them off when edited again", async () => {
    const { api } = open({ section: "roles" });
    await flush();
    act(() => button("Изменить роль Тихие")!.click());
    const boxes = [...document.querySelectorAll<HTMLInputElement>(".cm-rights input")];
    expect(boxes.map((b) => b.checked)).toEqual([false, false, false, false, false, false]);
    act(() => button("Сохранить")!.click());
    await flush();
    expect(api.updateRole).toHaveBeenCalledWith(SPACE.id, ROLE.id, { name: "Тихие", color: "#3ecf8e", rights: OFF });
    // The form returns to a new role with the defaults.
    expect([...document.querySelectorAll<HTMLInputElement>(".cm-rights input")].map((b) => b.checked)).toEqual([true, true, true, true, false, false]);
  });

  it("nothing closes while a change runs; a failure keeps the form with its text", async () => {
    const { api, onClose } = open({ section: "categories" });
    let fail!: (e: unknown) => void;
    api.createCategory.mockReturnValue(new Promise((_r, j) => (fail = j)));
    await flush();
    const input = q<HTMLInputElement>(".cm-form input")!;
    act(() => {
      input.value = "Игровая зона";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Создать категорию")!.click());
    expect(button("Готово")!.disabled).toBe(true);
    act(() => void document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    act(() => q<HTMLElement>(".zv-dialog-backdrop")!.click());
    expect(onClose).not.toHaveBeenCalled();
    fail(new Error(""));
    await flush();
    expect(q('[role="alert"]')!.textContent).toBe("Не удалось сохранить");
    expect(q<HTMLInputElement>(".cm-form input")!.value).toBe("Игровая зона");
  });

  it("stays open while the scene editor saves", async () => {
    let report!: (busy: boolean) => void;
    const Scene = (p: { onBusyChange?: (busy: boolean) => void }) => ((report = p.onBusyChange!), <p>scene</p>);
    const { onClose } = open({ sceneEditor: Scene });
    await flush();
    act(() => report(true));
    const escape = () => act(() => void document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    escape();
    expect(button("Готово")!.disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    act(() => report(false));
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("role records", () => {
  const good = { id: id(201), name: "Игрок", color: "#3ecf8e", manage_channels: true };
  it("fills absent rights with the defaults", () => {
    expect(readRoleDetails([good])[0].rights).toEqual({ ...OFF, view_channels: true, send_messages: true, connect_voice: true, share_screen: true, manage_channels: true });
  });
  it.each([
    ["an unknown key", { ...good, admin: true }],
    ["a right that is not a flag", { ...good, share_screen: "on" }],
    ["a long name", { ...good, name: "x".repeat(41) }],
    ["no colour", { ...good, color: null }],
  ])("refuses the whole list for %s", (_n, bad) => expect(() => readRoleDetails([good, bad])).toThrow());
});
