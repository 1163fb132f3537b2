import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { EMPTY_OVERVIEW, type ConversationEntry, type FriendEntry, type HomeOverview } from "../home/overview";
import type { FriendsApi } from "./api";
import { FriendsPage } from "./FriendsPage";
import { CreateGroupDialog, GroupDetails } from "./GroupDialogs";
import type { FriendsMode } from "./friends";

const uuid = (n: number) => `cccccccc-0000-4000-8000-${String(n).padStart(12, "0")}`;
const person = (n: number, display_name: string, username = "u" + n) => ({ id: uuid(n), username, display_name, avatar_color: null });
const friend = (n: number, name: string, status = "offline"): FriendEntry => ({ id: uuid(100 + n), user: person(n, name), presence: { status } });
const ME = person(0, "Я");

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
  document.body.innerHTML = "";
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => new Promise<void>((r) => setTimeout(r, 0)));
};
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text) as HTMLButtonElement | undefined;
const click = async (el: HTMLElement | undefined) => {
  expect(el).toBeDefined();
  await act(() => el!.click());
  await flush();
};
const type = async (el: Element | null, value: string) => {
  const input = el as HTMLInputElement;
  await act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const texts = () => document.body.textContent ?? "";

function fakeApi(overrides: Partial<FriendsApi> = {}): FriendsApi {
  return {
    searchUsers: vi.fn(async () => []),
    sendFriendRequest: vi.fn(async () => {}),
    acceptFriendRequest: vi.fn(async () => {}),
    deleteFriendship: vi.fn(async () => {}),
    createGroup: vi.fn(async () => uuid(900)),
    renameGroup: vi.fn(async () => {}),
    removeGroupMember: vi.fn(async () => {}),
    ...overrides,
  };
}

function page(mode: FriendsMode, overview: HomeOverview, api: FriendsApi, refresh = vi.fn(async () => null), onMode = vi.fn()) {
  act(() =>
    render(<FriendsPage mode={mode} overview={overview} presence={new Map()} onMode={onMode} refresh={refresh} onMessage={() => {}} onCall={() => {}} api={api} />, root),
  );
  return { refresh, onMode };
}

describe("friends pages", () => {
  it("search: one letter sends nothing; results tell friends, requests and strangers apart", async () => {
    const overview = { ...EMPTY_OVERVIEW, friends: [friend(1, "Мира")], outgoing: [friend(2, "Лев")] };
    const api = fakeApi({ searchUsers: vi.fn(async () => [person(1, "Мира"), person(2, "Лев"), person(3, "Ника")]) });
    const { refresh } = page("add", overview, api);
    await type(root.querySelector(".fr-search input"), "  м ");
    await click(button("Найти"));
    expect(api.searchUsers).not.toHaveBeenCalled();
    await type(root.querySelector(".fr-search input"), " ми ");
    await click(button("Найти"));
    expect(api.searchUsers).toHaveBeenCalledWith("ми");
    const cards = [...root.querySelectorAll(".fr-card")].map((c) => c.textContent);
    expect(cards[0]).toContain("Уже в друзьях");
    expect(cards[1]).toContain("Заявка отправлена");
    await click(button("Добавить"));
    expect(api.sendFriendRequest).toHaveBeenCalledWith(uuid(3));
    expect(refresh).toHaveBeenCalledOnce();
  });

  it("a failed request action shows its text and the entry can be tried again", async () => {
    const overview = { ...EMPTY_OVERVIEW, incoming: [friend(1, "Мира")], outgoing: [friend(2, "Лев")] };
    const api = fakeApi({ acceptFriendRequest: vi.fn(async () => Promise.reject(new Error("Заявка не найдена"))) });
    const { refresh } = page("pending", overview, api);
    expect(texts()).toContain("Входящие — 1");
    expect(texts()).toContain("Исходящие — 1");
    await click(button("Принять"));
    expect(texts()).toContain("Заявка не найдена");
    expect(refresh).not.toHaveBeenCalled();
    expect(button("Принять")!.disabled).toBe(false);
    await click(button("Отменить заявку для Лев"));
    expect(api.deleteFriendship).toHaveBeenCalledWith(uuid(102));
    expect(texts()).not.toContain("Заявка не найдена");
    await click(button("Отклонить заявку от Мира"));
    expect(api.deleteFriendship).toHaveBeenLastCalledWith(uuid(101));
  });

  it("the filter and the empty states", async () => {
    const overview = { ...EMPTY_OVERVIEW, friends: [friend(1, "Артём"), friend(2, "Лев", "online")] };
    page("all", overview, fakeApi());
    expect(texts()).toContain("Все друзья · 2");
    await type(root.querySelector(".fr-filter"), "@артем");
    expect(texts()).toContain("Все друзья · 1");
    await type(root.querySelector(".fr-filter"), "нет такого");
    expect(texts()).toContain("Никого не нашли");
    await click(button("Сбросить поиск"));
    expect(texts()).toContain("Все друзья · 2");

    page("online", { ...overview, friends: [friend(1, "Артём")] }, fakeApi());
    expect(texts()).toContain("Сейчас никого нет в сети");
    const { onMode } = page("all", EMPTY_OVERVIEW, fakeApi());
    expect(texts()).toContain("С кем хотите пообщаться?");
    await click(button("Добавить друга"));
    expect(onMode).toHaveBeenCalledWith("add");
  });
});

describe("groups", () => {
  const friends = Array.from({ length: 10 }, (_, i) => friend(i + 1, "Друг " + (i + 1)));

  it("nine chosen disable the rest; a failure keeps the choice and the title", async () => {
    const api = fakeApi({ createGroup: vi.fn(async () => Promise.reject(new Error("Выберите от 2 до 9 друзей"))) });
    const onCreated = vi.fn(async () => {});
    const onClose = vi.fn();
    act(() => render(<CreateGroupDialog friends={friends} onCreated={onCreated} onClose={onClose} api={api} />, root));
    const boxes = () => [...root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    const submit = () => root.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    await act(() => boxes()[0].click());
    expect(submit().disabled).toBe(true);
    for (const box of boxes().slice(1, 9)) await act(() => box.click());
    expect(boxes()[9].disabled).toBe(true);
    expect(submit().textContent).toBe("Создать группу · 10 участников");
    await click(submit());
    expect(api.createGroup).toHaveBeenCalledWith("Игровая компания", friends.slice(0, 9).map((f) => f.user.id));
    expect(texts()).toContain("Выберите от 2 до 9 друзей");
    expect(boxes().filter((b) => b.checked)).toHaveLength(9);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("with fewer than two friends it says so", () => {
    act(() => render(<CreateGroupDialog friends={friends.slice(0, 1)} onCreated={async () => {}} onClose={() => {}} api={fakeApi()} />, root));
    expect(texts()).toContain("Для группы нужны хотя бы два друга.");
  });

  const group: ConversationEntry = {
    id: uuid(500),
    user: { ...person(500, "Рейд"), id: uuid(500) },
    is_group: true,
    title: "Рейд",
    owner_id: ME.id,
    participants: [ME, person(1, "Мира"), person(2, "Лев")],
    last_message: null,
    unread_count: 0,
    presence: null,
  };

  it("the owner removes a member after the question and renames; others only leave", async () => {
    const api = fakeApi();
    const refresh = vi.fn(async () => null);
    const onLeft = vi.fn();
    act(() => render(<GroupDetails group={group} userId={ME.id} refresh={refresh} onLeft={onLeft} api={api} />, root));
    expect(texts()).toContain("Участники · 3");
    expect(texts()).toContain("создатель");
    await click(button("Убрать Мира из группы"));
    expect(texts()).toContain("Убрать Мира из группы?");
    expect(api.removeGroupMember).not.toHaveBeenCalled();
    await click(button("Убрать"));
    expect(api.removeGroupMember).toHaveBeenCalledWith(group.id, uuid(1));
    await type(root.querySelector(".fr-rename input"), "Рейд-2");
    await click(button("Сохранить"));
    expect(api.renameGroup).toHaveBeenCalledWith(group.id, "Рейд-2");
    expect(refresh).toHaveBeenCalledTimes(2);

    act(() => render(<GroupDetails group={group} userId={uuid(1)} refresh={refresh} onLeft={onLeft} api={api} />, root));
    expect(button("Убрать Лев из группы")).toBeUndefined();
    expect(root.querySelector(".fr-rename")).toBeNull();
    await click(button("Выйти из группы"));
    expect(texts()).toContain("Выйти из группы? Переписка больше не будет доступна.");
    await click(button("Выйти"));
    expect(api.removeGroupMember).toHaveBeenLastCalledWith(group.id, uuid(1));
    expect(onLeft).toHaveBeenCalledOnce();
  });

  it("a failed change shows its text", async () => {
    const api = fakeApi({ renameGroup: vi.fn(async () => Promise.reject(new Error(""))) });
    act(() => render(<GroupDetails group={group} userId={ME.id} refresh={async () => null} onLeft={() => {}} api={api} />, root));
    await type(root.querySelector(".fr-rename input"), "Новое");
    await click(button("Сохранить"));
    expect(texts()).toContain("Ошибка");
    expect((root.querySelector(".fr-rename input") as HTMLInputElement).value).toBe("Новое");
  });
});
