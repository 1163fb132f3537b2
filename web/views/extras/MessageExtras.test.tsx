import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../net";
import { ExtrasApi } from "./api";
import { MessageExtras } from "./MessageExtras";

const U = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const ME = U(1);
const FUTURE = new Date(Date.now() + 86_400_000).toISOString();

const POLL = {
  id: U(50),
  question: "Куда идём?",
  options: [
    { id: U(51), label: "Рейд" },
    { id: U(52), label: "Арена" },
  ],
  votes: [
    { user_id: ME, option_id: U(51) },
    { user_id: U(2), option_id: U(51) },
    { user_id: U(3), option_id: U(52) },
  ],
  closes_at: FUTURE,
  closed: false,
};
const EVENT = {
  id: U(60),
  title: "Вечерний рейд",
  game: "WoW",
  description: "",
  starts_at: FUTURE,
  duration_minutes: 90,
  capacity: 0,
  cancelled: false,
  attendance: [{ user_id: U(2), status: "going" }],
};
const message = (extra: Partial<ChatMessage>): ChatMessage => ({
  id: U(40),
  channel_id: U(30),
  content: "",
  created_at: "2026-12-19T10:00:00Z",
  author: { id: U(2), username: "mira", display_name: "Мира", avatar_color: null },
  reactions: [],
  attachments: [],
  is_pinned: false,
  ...extra,
});

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
});

const show = (m: ChatMessage, onUpdate = vi.fn()) => {
  act(() => render(<MessageExtras message={m} userId={ME} onUpdate={onUpdate} />, root));
  return onUpdate;
};
const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.includes(text))!;

describe("poll card", () => {
  it("shows votes and shares, and pressing the own choice withdraws the vote", async () => {
    const updated = message({ poll: { ...POLL, votes: POLL.votes.slice(1) } });
    const vote = vi.spyOn(ExtrasApi, "vote").mockResolvedValue(updated);
    const onUpdate = show(message({ poll: POLL }));
    const card = root.querySelector('[aria-label="Опрос: Куда идём?"]')!;
    expect(card.querySelector(".extras-kicker")!.textContent).toBe("ОПРОС");
    expect([...card.querySelectorAll(".poll-count")].map((c) => c.textContent)).toEqual(["2 · 67%", "1 · 33%"]);
    expect(card.textContent).toContain("3 голосов · один вариант");
    expect(button("Завершить")).toBeUndefined();
    await act(async () => button("Рейд").click());
    expect(vote).toHaveBeenCalledWith(expect.objectContaining({ id: U(40) }), U(50), null);
    expect(onUpdate).toHaveBeenCalledWith(updated);
  });

  it("shows the server's failure and keeps the card", async () => {
    vi.spyOn(ExtrasApi, "vote").mockRejectedValue(new Error(""));
    show(message({ poll: POLL }));
    await act(async () => button("Арена").click());
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Не удалось сохранить");
    expect(button("Арена").disabled).toBe(false);
  });

  it("offers closing to the author, and a finished poll takes no votes", () => {
    act(() => render(<MessageExtras message={message({ poll: POLL, author: { id: ME, username: "me", display_name: "", avatar_color: null } })} userId={ME} onUpdate={() => {}} />, root));
    expect(button("Завершить")).toBeDefined();
    show(message({ poll: { ...POLL, closed: true } }));
    expect(root.querySelector(".extras-kicker")!.textContent).toBe("ЗАВЕРШЁННЫЙ ОПРОС");
    expect([...root.querySelectorAll<HTMLButtonElement>(".poll-option")].every((b) => b.disabled)).toBe(true);
  });
});

describe("meet-up card", () => {
  it("counts without places when unlimited, with them when limited; attending sends going", async () => {
    const attend = vi.spyOn(ExtrasApi, "attend").mockResolvedValue(message({ event: EVENT }));
    show(message({ event: EVENT }));
    expect(root.querySelector(".meetup-counts")!.textContent).toBe("1 идут · 0 интересуются");
    expect(root.querySelector(".meetup-when")!.textContent).toContain(" · 90 мин");
    await act(async () => button("Участвовать").click());
    expect(attend).toHaveBeenCalledWith(expect.anything(), U(60), "going");
    show(message({ event: { ...EVENT, capacity: 4 } }));
    expect(root.querySelector(".meetup-counts")!.textContent).toBe("1 / 4 идут · 0 интересуются");
  });

  it("is over when cancelled: both buttons off, no cancel button", () => {
    show(message({ event: { ...EVENT, cancelled: true }, author: { id: ME, username: "me", display_name: "", avatar_color: null } }));
    expect(root.querySelector(".extras-kicker")!.textContent).toBe("ВСТРЕЧА ОТМЕНЕНА");
    expect([button("Участвовать").disabled, button("Интересно").disabled]).toEqual([true, true]);
    expect(button("Отменить встречу")).toBeUndefined();
  });
});

describe("malformed extras", () => {
  it.each([
    ["a poll without options", { poll: { ...POLL, options: [] } }],
    ["a poll vote for no option", { poll: { ...POLL, votes: [{ user_id: ME, option_id: U(99) }] } }],
    ["a meet-up with a bad id", { event: { ...EVENT, id: "../admin" } }],
    ["a meet-up with a text capacity", { event: { ...EVENT, capacity: "10" } }],
  ])("%s is not rendered", (_name, extra) => {
    show(message(extra as Partial<ChatMessage>));
    expect(root.querySelector(".poll-card, .meetup-card")).toBeNull();
  });
});
