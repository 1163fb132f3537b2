import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { ChannelRecord, SpaceRecord } from "../net";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost.ts";
import { channelRecord } from "../workspace/testing.ts";
import { NotificationSettings } from "./NotificationSettings.tsx";
import { preferencesStorageKey } from "./preferences.ts";
import { CHANNEL, makeCentre, SPACE, USER, uuid, type CentreKit } from "./testing.ts";

const SPACES: SpaceRecord[] = [
  { id: SPACE, name: "Лаборатория", owner_id: null, invite_code: null },
  { id: uuid(9), name: "Гильдия", owner_id: null, invite_code: null },
];
const CHANNELS: ChannelRecord[] = [channelRecord({ id: CHANNEL, space_id: SPACE, name: "общий" })];

let host: FakeHost;
let root: HTMLElement;
let kit: CentreKit;
let onClose: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  host = installFakeHost();
  root = document.createElement("div");
  document.body.append(root);
  kit = makeCentre();
  onClose = vi.fn<() => void>();
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  host.uninstall();
});

function show(spaces = SPACES) {
  const user = { id: USER, username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
  act(() => render(<NotificationSettings user={user} onClose={onClose} centre={kit.centre} spaces={spaces} spaceId={SPACE} channels={CHANNELS} />, root));
}

const q = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const tab = (name: string) => act(() => [...root.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === name)!.click());
const stored = () => JSON.parse(kit.storage.getItem(preferencesStorageKey(USER))!);
const change = (el: HTMLInputElement | HTMLSelectElement, value: string | boolean) =>
  act(() => {
    if (typeof value === "boolean") (el as HTMLInputElement).checked = value;
    else el.value = value;
    el.dispatchEvent(new Event(el.type === "range" ? "input" : "change", { bubbles: true }));
  });

it("shows the three sections, stores what is changed and closes on Escape", () => {
  show();
  const dialog = q('[role="dialog"]');
  expect(dialog.getAttribute("aria-modal")).toBe("true");
  expect(q("h2").textContent).toBe("Уведомления и звуки");
  expect(q('[role="tablist"]').getAttribute("aria-label")).toBe("Разделы уведомлений");
  expect([...root.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual(["Основные", "В фоне", "Серверы"]);

  const labels = [...root.querySelectorAll(".zv-notify-check")].map((l) => [l.textContent, l.querySelector("input")!.checked]);
  expect(labels).toEqual([
    ["Системные уведомления", true],
    ["Звук новых сообщений", true],
    ["Звук входа и выхода участников", true],
    ["Показывать текст в уведомлениях", false],
  ]);
  change(root.querySelectorAll<HTMLInputElement>(".zv-notify-check input")[3], true);
  expect(stored().previews).toBe(true);
  const volume = q<HTMLInputElement>('input[aria-label="Громкость уведомлений"]');
  change(volume, "40");
  expect(stored().volume).toBe(0.4);
  expect(q(".zv-notify-volume span").textContent).toBe("Громкость · 40%");
  act(() => [...root.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Проверить вход")!.click());
  expect(kit.sounds).toEqual([["member-join", 0.4]]);

  change(root.querySelectorAll<HTMLInputElement>(".zv-notify-check input")[0], false);
  act(() => [...root.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Разрешить уведомления")!.click());
  expect(stored().desktop).toBe(true);
  expect(q('[role="status"]').textContent).toBe(
    "Уведомления в приложении включены. Проверьте также разрешения уведомлений в настройках вашей ОС.",
  );

  tab("В фоне");
  expect(q('section[aria-label="Фоновые уведомления компьютера"]')).not.toBeNull();
  expect(root.textContent).toContain(
    "Обычные уведомления работают, пока приложение запущено. Для напоминаний о встречах при закрытом приложении добавьте встречу в календарь.",
  );

  act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(onClose).toHaveBeenCalledTimes(1);
  act(() => q('[aria-label="Закрыть уведомления"]').click());
  expect(onClose).toHaveBeenCalledTimes(2);
});

it("sets levels per community and channel; «Как на сервере» removes the channel's own", () => {
  show();
  tab("Серверы");
  const community = q<HTMLSelectElement>('select[aria-label="Уведомления Лаборатория"]');
  expect([...community.options].map((o) => o.textContent)).toEqual(["Все сообщения", "Только упоминания", "Тишина"]);
  expect(community.value).toBe("all");
  change(community, "muted");
  expect(stored().scopes).toEqual({ ["space:" + SPACE]: "muted" });

  expect(q(".zv-notify-heading").textContent).toBe("Каналы текущего сервера");
  expect(q(".zv-notify-channels .zv-notify-scope-name").textContent).toBe("#общий");
  const channel = q<HTMLSelectElement>('select[aria-label="Уведомления канала общий"]');
  expect([...channel.options].map((o) => o.textContent)).toEqual(["Как на сервере", "Все сообщения", "Только упоминания", "Тишина"]);
  change(channel, "mentions");
  expect(stored().scopes).toEqual({ ["space:" + SPACE]: "muted", ["channel:" + CHANNEL]: "mentions" });
  change(channel, "");
  expect(stored().scopes).toEqual({ ["space:" + SPACE]: "muted" });

  act(() => render(null, root));
  show([]);
  tab("Серверы");
  expect(root.textContent).toContain("Здесь можно будет настроить уведомления после вступления на сервер.");
  expect(root.querySelector("select")).toBeNull();
});
