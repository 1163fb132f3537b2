import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChannelRecord } from "../../net";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { BAD_FRIENDS, BAD_ROOM, readCreatedId, readFriendUsers, roomRequest } from "./api";
import { TempRoomPanel } from "./TempRoomPanel";

const SPACE = "7a1d3f20-0000-4000-8000-000000000001";
const ME = "7a1d3f20-0000-4000-8000-0000000000aa";
const ROOM = "7a1d3f20-0000-4000-8000-000000000101";
const FRIEND = { id: "7a1d3f20-0000-4000-8000-0000000000bb", username: "mira", display_name: "Мира Соколова", avatar_color: null };

const channel = (fields: Partial<ChannelRecord> = {}): ChannelRecord => ({
  id: ROOM,
  space_id: SPACE,
  name: "Быстрая комната",
  kind: "voice",
  is_forum: false,
  category_id: null,
  position: 4,
  topic: null,
  slowmode_seconds: 0,
  is_private: false,
  ...fields,
});

describe("room requests and answers", () => {
  it.each([
    ["Игровая комната", 6, { name: "Игровая комната", user_limit: 6 }],
    ["  Рейд  ", 2, { name: "Рейд", user_limit: 2 }],
    ["я".repeat(60), 20, { name: "я".repeat(60), user_limit: 20 }],
    ["   ", 6, null],
    ["я".repeat(61), 6, null],
    ["Рейд", 1, null],
    ["Рейд", 21, null],
    ["Рейд", 2.5, null],
    ["Рейд", Number.NaN, null],
  ])("%j with %d places -> %j", (name, places, expected) => {
    expect(roomRequest(name, places)).toEqual(expected);
  });

  it.each([
    [{ id: ROOM, name: "x" }, ROOM],
    [{}, null],
    [null, null],
    [{ id: null }, null],
  ])("the answer %j names %j", (answer, id) => {
    expect(readCreatedId(answer)).toBe(id);
  });

  it.each([[{ id: "kein-uuid" }], [{ id: 5 }], ["text"], [[ROOM]]])("a malformed answer %j is refused", (answer) => {
    expect(() => readCreatedId(answer)).toThrow(BAD_ROOM);
  });

  it("friends come from the overview's entries; one bad entry refuses the list", () => {
    expect(readFriendUsers({ friends: [{ user: FRIEND }] }).map((u) => u.display_name)).toEqual(["Мира Соколова"]);
    for (const bad of [{}, { friends: [{ user: { id: "x" } }] }, { friends: [FRIEND, 3] }]) expect(() => readFriendUsers(bad)).toThrow(BAD_FRIENDS);
  });
});

describe("temporary-room panel", () => {
  let host: HTMLElement;
  let fetch: FakeFetch;
  let answers: Record<string, () => Response | "hang">;
  const flush = async () => {
    for (let i = 0; i < 4; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
  };
  const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  const requests = () => fetch.calls.map((c) => `${c.init.method ?? "GET"} ${new URL(c.url).pathname}`);

  beforeEach(() => {
    resetAccount();
    TokenStore.write("tok");
    answers = {};
    fetch = installFetch((url, init) => {
      const key = `${init.method ?? "GET"} ${new URL(url).pathname}`;
      return answers[key]?.() ?? json(404, { detail: "Нет" });
    });
    host = document.createElement("div");
    document.body.append(host);
  });
  afterEach(() => {
    act(() => render(null, host));
    host.remove();
    vi.unstubAllGlobals();
  });

  const mount = (connected: ChannelRecord | null, onCreated = vi.fn(), onChanged = vi.fn()) => {
    act(() => render(<TempRoomPanel spaceId={SPACE} userId={ME} connected={connected} onCreated={onCreated} onChanged={onChanged} />, host));
    return { onCreated, onChanged };
  };

  it("the quick button creates the six-place room and hands its id on", async () => {
    let release!: (r: Response) => void;
    fetch = installFetch((url, init) =>
      `${init.method} ${new URL(url).pathname}` === `POST /api/spaces/${SPACE}/temporary-rooms` ? new Promise<Response>((r) => (release = r)) : json(404, {}),
    );
    const { onCreated } = mount(null);
    expect(host.textContent).toContain("6 мест");
    act(() => button("Создать и войти")!.click());
    await flush();
    expect(button("Подключение…")?.disabled).toBe(true);
    expect(JSON.parse(String(fetch.calls[0].init.body))).toEqual({ name: "Быстрая комната", user_limit: 6 });
    release(json(201, channel()));
    await flush();
    expect(onCreated).toHaveBeenCalledWith(ROOM);
    expect(button("Создать и войти")?.disabled).toBe(false);
  });

  it("the form cannot create a room named with spaces only, and a malformed or failing answer shows its text", async () => {
    const { onCreated } = mount(null);
    act(() => button("Настроить комнату")!.click());
    expect(host.textContent).toContain("Удаляется после опустения. Новая комната ждёт подключения до 5 минут.");
    const name = host.querySelector<HTMLInputElement>('input[name="temp_name"]')!;
    expect(name.value).toBe("Игровая комната");
    act(() => {
      name.value = "    ";
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(button("Создать")!.disabled).toBe(true);
    act(() => void host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await flush();
    expect(fetch.calls).toHaveLength(0);

    act(() => {
      name.value = "Рейд";
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    answers[`POST /api/spaces/${SPACE}/temporary-rooms`] = () => json(201, { id: "kein-uuid" });
    act(() => button("Создать")!.click());
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(BAD_ROOM);
    expect(onCreated).not.toHaveBeenCalled();
    // What the user typed stays for another try.
    expect(host.querySelector<HTMLInputElement>('input[name="temp_name"]')?.value).toBe("Рейд");

    answers[`POST /api/spaces/${SPACE}/temporary-rooms`] = () => json(201, { ...channel(), id: ROOM });
    act(() => button("Создать")!.click());
    await flush();
    expect(JSON.parse(String(fetch.calls.at(-1)!.init.body))).toEqual({ name: "Рейд", user_limit: 6 });
    expect(onCreated).toHaveBeenCalledWith(ROOM);
    expect(host.querySelector("form")).toBeNull();
    expect(host.querySelector('[role="alert"]')).toBeNull();
  });

  it("while connected: the invitation waits for a friend; an answer carrying an id never joins it", async () => {
    answers["GET /api/social/overview"] = () => json(200, { friends: [{ user: FRIEND }], incoming: [], outgoing: [], conversations: [] });
    answers[`POST /api/channels/${ROOM}/invite`] = () => json(200, { id: "7a1d3f20-0000-4000-8000-000000000999" });
    const { onCreated } = mount(channel({ temporary_owner_id: "7a1d3f20-0000-4000-8000-0000000000cc" }));
    await flush();
    expect(button("Закрыть комнату")).toBeUndefined();
    const select = host.querySelector<HTMLSelectElement>('select[aria-label="Друг для приглашения в голос"]')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Пригласить друга…", "Мира Соколова"]);
    expect(button("Пригласить")!.disabled).toBe(true);
    act(() => {
      select.value = FRIEND.id;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(button("Пригласить")!.disabled).toBe(false);
    act(() => button("Пригласить")!.click());
    await flush();
    expect(JSON.parse(String(fetch.calls.at(-1)!.init.body))).toEqual({ user_id: FRIEND.id });
    expect(onCreated).not.toHaveBeenCalled();
  });

  it("the room's owner closes and opens it; a refusal shows the server's text", async () => {
    answers["GET /api/social/overview"] = () => json(200, { friends: [] });
    answers[`PUT /api/channels/${ROOM}/temporary-lock`] = () => json(200, { ...channel(), id: ROOM, is_private: true });
    const { onCreated, onChanged } = mount(channel({ temporary_owner_id: ME }));
    await flush();
    act(() => button("Закрыть комнату")!.click());
    await flush();
    expect(JSON.parse(String(fetch.calls.at(-1)!.init.body))).toEqual({ locked: true });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onCreated).not.toHaveBeenCalled();

    mount(channel({ temporary_owner_id: ME, is_private: true }), onCreated, onChanged);
    answers[`PUT /api/channels/${ROOM}/temporary-lock`] = () => json(403, { detail: "Закрыть комнату может только её владелец" });
    act(() => button("Открыть комнату")!.click());
    await flush();
    expect(JSON.parse(String(fetch.calls.at(-1)!.init.body))).toEqual({ locked: false });
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Закрыть комнату может только её владелец");
    expect(requests().filter((r) => r.startsWith("PUT"))).toHaveLength(2);
  });

  it("a malformed friends list is refused with its text", async () => {
    answers["GET /api/social/overview"] = () => json(200, { friends: [{ user: { id: "x" } }] });
    mount(channel());
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(BAD_FRIENDS);
    expect(host.querySelectorAll("select option")).toHaveLength(1);
  });
});
