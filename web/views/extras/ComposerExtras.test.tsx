import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { Composer } from "../composer/Composer.tsx";
import { MEETUP_INVALID, POLL_INVALID } from "../composer/composer.ts";

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const USER = "0b8f6c2e-1d2a-4c3b-9e4f-000000000002";
const SENT = {
  id: "0b8f6c2e-1d2a-4c3b-9e4f-000000000003",
  channel_id: CHANNEL,
  content: "",
  created_at: "2025-03-01T12:00:00Z",
  author: { id: USER, username: "tester", display_name: "", avatar_color: null },
  reactions: [],
  attachments: [],
  is_pinned: false,
};

let root: HTMLElement;
let sends: { body: Record<string, unknown>; resolve(r: Response): void }[];
let texts: number;

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  sends = [];
  texts = 0;
  installFetch((_url, init) => new Promise<Response>((resolve) => sends.push({ body: JSON.parse(String(init.body)), resolve })));
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
function mount(scope: { channelId: string } | { conversationId: string } = { channelId: CHANNEL }) {
  act(() => render(<Composer scope={scope} accountId={USER} value="" onValue={() => {}} onText={() => texts++} placeholder="Написать" />, root));
}
const click = (label: string) => act(() => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!.click());
function fill(panel: string, label: string, value: string) {
  const field = [...root.querySelectorAll(`section[aria-label="${panel}"] label`)].find((l) => l.querySelector("span")?.textContent === label)!;
  const input = field.querySelector<HTMLInputElement>("input, textarea")!;
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
const submit = () => act(() => void root.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true, bubbles: true })));
const notice = () => root.querySelector(".composer-notice")?.textContent ?? "";

describe("the composer's poll and meet-up", () => {
  it("sends a poll over HTTP, never the socket, and clears the panel on success", async () => {
    mount();
    click("Создать опрос");
    fill("Создание опроса", "Вопрос", " Куда? ");
    fill("Создание опроса", "Вариант 1", "Да");
    fill("Создание опроса", "Вариант 2", " да ");
    submit();
    expect([notice(), sends.length, texts]).toEqual([POLL_INVALID, 0, 0]);
    fill("Создание опроса", "Вариант 2", "Нет");
    submit();
    await settle();
    expect(sends).toHaveLength(1);
    expect(sends[0].body).toMatchObject({ content: "", attachment_ids: [], poll: { question: "Куда?", options: ["Да", "Нет"] } });
    expect(Date.parse((sends[0].body.poll as { closes_at: string }).closes_at) - Date.now()).toBeGreaterThan(23.9 * 3_600_000);
    sends[0].resolve(json(200, SENT));
    await settle();
    expect(root.querySelector('section[aria-label="Создание опроса"]')).toBeNull();
    expect(texts).toBe(0);
  });

  it("refuses a meet-up starting a minute ago and keeps what was typed; the tools are for channels only", async () => {
    mount();
    click("Создать игровую встречу");
    const past = new Date(Date.now() - 60_000);
    const pad = (n: number) => String(n).padStart(2, "0");
    fill("Создание игровой встречи", "Название", "Рейд");
    fill("Создание игровой встречи", "Начало · ваше местное время", `${past.getFullYear()}-${pad(past.getMonth() + 1)}-${pad(past.getDate())}T${pad(past.getHours())}:${pad(past.getMinutes())}`);
    submit();
    expect([notice(), sends.length]).toEqual([MEETUP_INVALID, 0]);
    expect(root.querySelector<HTMLInputElement>('section[aria-label="Создание игровой встречи"] input')!.value).toBe("Рейд");
    mount({ conversationId: CHANNEL });
    expect(root.querySelector('button[aria-label="Создать опрос"]')).toBeNull();
  });
});
