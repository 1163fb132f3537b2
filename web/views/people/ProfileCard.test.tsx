// The profile card against a fake server: safety actions only for others,
// the game box hidden for a blocked user, stale loads dropped, the report
// length rule, blocking refreshing the blocked list, and failures shown.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserRecord } from "../../net";
import { invalidateProfiles } from "../../net/profiles";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { BlockedUsers } from "./BlockedUsers";
import { openProfileCard } from "./profileCard";
import { ProfileCard } from "./ProfileCard";

const id = (n: number) => `0b9c2f4e-1111-4a5b-8c6d-${String(n).padStart(12, "0")}`;
const ME: UserRecord = { id: id(1), username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const SPACE = id(50);
const MESSAGE = id(60);
const profile = (n: number, name: string, extra = {}) => ({
  id: id(n),
  display_name: name,
  username: "user" + n,
  banner_color: null,
  assets: { avatar: null, banner: null },
  bio: "О себе " + n,
  favorite_games: null,
  game: "Factorio",
  ...extra,
});
const record = (n: number, name: string) => ({ id: id(n), username: "user" + n, display_name: name, avatar_color: null, is_admin: false });

let host: HTMLElement;
let fake: FakeFetch;
let blocked: Set<number>;
let hold: Map<number, Promise<void>>;
let refusals: Map<string, { status: number; body: unknown }>;
const names: Record<number, string> = { 1: "Тестер", 2: "Мира", 3: "Лев" };

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const card = () => host.querySelector<HTMLElement>('[aria-label="Профиль пользователя"]');
const button = (text: string) => [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
const requests = (method: string) => fake.calls.filter((c) => (c.init.method ?? "GET") === method).map((c) => new URL(c.url).pathname + " " + (c.init.body ?? ""));

function mount(canTimeout = false) {
  act(() =>
    render(
      <>
        <BlockedUsers />
        <ProfileCard user={ME} spaceId={SPACE} canTimeout={canTimeout} />
      </>,
      host,
    ),
  );
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("token-a");
  blocked = new Set();
  hold = new Map();
  refusals = new Map();
  fake = installFetch(async (url, init) => {
    const path = new URL(url).pathname;
    const method = init.method ?? "GET";
    const refusal = refusals.get(`${method} ${path}`);
    if (refusal) return json(refusal.status, refusal.body);
    const who = /\/profiles\/.*-0*(\d+)$/.exec(path);
    if (who) {
      const n = Number(who[1]);
      await hold.get(n);
      return json(200, profile(n, names[n]));
    }
    if (path.endsWith("/social/blocks")) return json(200, [...blocked].map((n) => record(n, names[n])));
    const block = /\/social\/blocks\/.*-0*(\d+)$/.exec(path);
    if (block) {
      if (method === "PUT") blocked.add(Number(block[1]));
      else blocked.delete(Number(block[1]));
      return new Response(null, { status: 204 });
    }
    return new Response(null, { status: 204 });
  });
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  invalidateProfiles();
  vi.unstubAllGlobals();
});

describe("the profile card", () => {
  it("shows another user's profile with the safety actions, and one's own without them", async () => {
    mount(true);
    act(() => openProfileCard(id(2)));
    expect(card()?.textContent).toContain("Загружаем профиль…");
    await flush();
    expect(card()?.textContent).toContain("Мира");
    expect(card()?.textContent).toContain("@user2");
    expect(card()?.textContent).toContain("ИГРАЕТ В");
    expect(card()?.textContent).toContain("О себе 2");
    expect(button("Заблокировать")).toBeDefined();
    expect(host.querySelector('[aria-label="Тайм-аут участника"]')).not.toBeNull();
    expect(card()?.querySelector("summary")?.textContent?.trim()).toBe("Пожаловаться");

    act(() => openProfileCard(id(1)));
    await flush();
    expect(card()?.textContent).toContain("Тестер");
    expect(button("Заблокировать")).toBeUndefined();
    expect(card()?.querySelector("summary")).toBeNull();
    expect(host.querySelector('[aria-label="Тайм-аут участника"]')).toBeNull();
  });

  it("hides the game of a blocked user and offers unblocking; timeouts only for those allowed", async () => {
    blocked.add(3);
    mount(false);
    act(() => openProfileCard(id(3)));
    await flush();
    expect(card()?.textContent).toContain("Лев");
    expect(card()?.textContent).not.toContain("ИГРАЕТ В");
    expect(button("Разблокировать")).toBeDefined();
    expect(host.querySelector('[aria-label="Тайм-аут участника"]')).toBeNull();
  });

  it("a second request while the first loads shows only the second user", async () => {
    let release = () => {};
    hold.set(2, new Promise<void>((r) => (release = r)));
    mount();
    act(() => openProfileCard(id(2)));
    await flush();
    act(() => openProfileCard(id(3)));
    await flush();
    release();
    await flush();
    expect(card()?.textContent).toContain("Лев");
    expect(card()?.textContent).not.toContain("Мира");
  });

  it("blocking flips the button and the blocked list reloads through the refresh event", async () => {
    mount();
    await flush();
    expect(host.textContent).toContain("Список пуст");
    act(() => openProfileCard(id(2)));
    await flush();
    act(() => button("Заблокировать")!.click());
    await flush();
    expect(requests("PUT")).toEqual([`/api/social/blocks/${id(2)} `]);
    expect(button("Разблокировать")).toBeDefined();
    expect(card()?.textContent).toContain("Готово");
    expect(host.querySelector(".zv-blocked-count")?.textContent).toBe("1");
    expect(host.querySelector(".zv-blocked-list")?.textContent).toContain("Мира");

    // Unblocking from the list refreshes it too.
    act(() => [...host.querySelectorAll<HTMLButtonElement>(".zv-blocked-list button")].find((b) => b.textContent === "Разблокировать")!.click());
    await flush();
    expect(requests("DELETE")).toEqual([`/api/social/blocks/${id(2)} `]);
    expect(host.textContent).toContain("Список пуст");
  });

  it("a report needs five characters after trimming, names the message, then clears and confirms", async () => {
    mount();
    act(() => openProfileCard(id(2), MESSAGE));
    await flush();
    expect(card()?.querySelector("summary")?.textContent?.trim()).toBe("Пожаловаться на сообщение");
    const field = card()!.querySelector<HTMLTextAreaElement>("textarea")!;
    const type = (value: string) =>
      act(() => {
        field.value = value;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    type("  спам  ");
    expect(button("Отправить жалобу")!.disabled).toBe(true);
    type("  спам! ");
    expect(button("Отправить жалобу")!.disabled).toBe(false);
    act(() => button("Отправить жалобу")!.click());
    await flush();
    expect(requests("POST")).toEqual([`/api/reports ${JSON.stringify({ target_id: id(2), message_id: MESSAGE, reason: "спам!" })}`]);
    expect(field.value).toBe("");
    expect(card()?.textContent).toContain("Жалоба отправлена администратору");
  });

  it("a failed action keeps the card and the text, and shows the server's message", async () => {
    refusals.set(`POST /api/reports`, { status: 429, body: { detail: "Слишком много жалоб" } });
    refusals.set(`PUT /api/spaces/${SPACE}/members/${id(2)}/timeout`, { status: 403, body: { detail: "Недостаточно прав" } });
    mount(true);
    act(() => openProfileCard(id(2)));
    await flush();
    const field = card()!.querySelector<HTMLTextAreaElement>("textarea")!;
    act(() => {
      field.value = "оскорбления";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Отправить жалобу")!.click());
    await flush();
    expect(card()?.querySelector('[role="alert"]')?.textContent).toBe("Слишком много жалоб");
    expect(field.value).toBe("оскорбления");

    const select = host.querySelector<HTMLSelectElement>('[aria-label="Тайм-аут участника"]')!;
    act(() => {
      select.value = "60";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(requests("PUT")).toEqual([`/api/spaces/${SPACE}/members/${id(2)}/timeout {"minutes":60}`]);
    expect(card()?.querySelector('[role="alert"]')?.textContent).toBe("Недостаточно прав");
    expect(card()).not.toBeNull();
  });

  it("a request without a text user id opens nothing; an id that is no UUID never reaches a path", async () => {
    mount();
    act(() => void window.dispatchEvent(new CustomEvent("zanvo:profile", { detail: { userId: 7 } })));
    expect(card()).toBeNull();
    act(() => openProfileCard("../../admin"));
    await flush();
    expect(fake.calls.some((c) => c.url.includes("admin"))).toBe(false);
    expect(card()?.querySelector('[role="alert"]')?.textContent).toBe("Некорректный идентификатор");
  });
});
