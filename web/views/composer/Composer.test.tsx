import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../net";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { SELECTION_PENDING } from "./attachments.ts";
import { Composer, RETRY_OR_REMOVE, WAIT_FOR_UPLOADS } from "./Composer.tsx";
import { FILE_NAME_RULE, TOO_MANY_FILES } from "./uploadQueue.ts";

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const USER = "0b8f6c2e-1d2a-4c3b-9e4f-000000000002";
const message = (ids: string[]) => ({
  id: "0b8f6c2e-1d2a-4c3b-9e4f-000000000003",
  channel_id: CHANNEL,
  content: "смотри",
  created_at: "2025-03-01T12:00:00Z",
  author: { id: USER, username: "tester", display_name: "", avatar_color: null },
  reactions: [],
  attachments: ids.map((id) => ({ id, filename: "a.png", size: 3, media_type: "image/png" })),
  is_pinned: false,
});

type Pending = { resolve(r: Response): void; signal: AbortSignal; name: string };
let root: HTMLElement;
let uploads: Pending[];
let sends: { body: unknown; resolve(r: Response): void }[];
let value: string;
let sent: ChatMessage[];

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  uploads = [];
  sends = [];
  sent = [];
  value = "";
  installFetch((url, init) =>
    new Promise<Response>((resolve) => {
      if (url.includes("/files/upload?")) uploads.push({ resolve, signal: init.signal as AbortSignal, name: decodeURIComponent(new Headers(init.headers).get("X-File-Name") ?? "") });
      else sends.push({ body: JSON.parse(String(init.body)), resolve });
    }),
  );
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
function mount() {
  const draw = () =>
    render(
      <Composer
        scope={{ channelId: CHANNEL }}
        accountId={USER}
        value={value}
        onValue={(v) => {
          value = v;
          draw();
        }}
        onText={() => {}}
        onSent={(m) => sent.push(m)}
        placeholder="Написать"
      />,
      root,
    );
  act(draw);
}
const $ = <T extends Element>(selector: string) => root.querySelector(selector) as T;
function choose(...names: string[]) {
  const input = $<HTMLInputElement>('input[aria-label="Выбор файлов"]');
  Object.defineProperty(input, "files", { configurable: true, value: names.map((n) => new File([new Uint8Array(3)], n, { type: "image/png" })) });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
}
// The staging sheet is rendered into the body.
const sheetButton = (label: string) => document.querySelector<HTMLButtonElement>(`[data-attachment-modal] button[aria-label="${label}"]`);
const sheetAlert = () => document.querySelector("[data-attachment-modal] [role=alert]")?.textContent ?? "";
const confirmSheet = () => act(() => void sheetButton("Добавить вложения")!.click());
function rename(name: string) {
  const field = document.querySelector<HTMLInputElement>("[data-attachment-modal] .staging-details input")!;
  act(() => {
    field.value = name;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const submit = () => act(() => void $<HTMLFormElement>("form").dispatchEvent(new Event("submit", { cancelable: true, bubbles: true })));
const notice = () => $(".composer-notice")?.textContent ?? "";
const sendDisabled = () => $<HTMLButtonElement>('button[aria-label="Отправить сообщение"]').disabled;

describe("Composer attachments", () => {
  it("waits for the uploads, then sends the ids with the text and clears the draft", async () => {
    mount();
    choose("a.png", "b.png");
    await settle();
    // Nothing leaves the device before the sheet is confirmed.
    expect([uploads.length, sendDisabled()]).toEqual([0, true]);
    confirmSheet();
    await settle();
    expect(sheetButton("Добавить вложения")).toBeNull();
    expect(root.querySelector(".attachment-list-head")?.textContent).toContain("Вложения 2 / 5");
    expect(uploads).toHaveLength(1);
    submit();
    expect([notice(), sendDisabled(), sends.length]).toEqual([WAIT_FOR_UPLOADS, true, 0]);

    uploads[0].resolve(json(200, { id: "f-a" }));
    await settle();
    uploads[1].resolve(json(200, { id: "f-b" }));
    await settle();
    value = "  смотри ";
    mount();
    expect(sendDisabled()).toBe(false);
    submit();
    await settle();
    expect(sends.map((s) => s.body)).toEqual([{ content: "смотри", attachment_ids: ["f-a", "f-b"] }]);
    sends[0].resolve(json(200, message(["0b8f6c2e-1d2a-4c3b-9e4f-000000000004"])));
    await settle();
    expect([sent.length, value, root.querySelector(".attachment-list")]).toEqual([1, "", null]);
  });

  it("a failed upload blocks sending and a failed send keeps files and text", async () => {
    mount();
    choose("a.png");
    confirmSheet();
    await settle();
    uploads[0].resolve(json(500, { detail: "Нет места" }));
    await settle();
    submit();
    expect(notice()).toBe(RETRY_OR_REMOVE);
    act(() => $<HTMLButtonElement>('button[aria-label="Повторить загрузку a.png"]').click());
    await settle();
    uploads[1].resolve(json(200, { id: "f-a" }));
    await settle();
    submit();
    await settle();
    sends[0].resolve(json(500, { detail: "Сбой" }));
    await settle();
    expect(notice()).toMatch(/Черновик сохранён\. Проверьте историю перед повторной отправкой\.$/);
    expect(root.querySelector(".attachment-state--ready")?.textContent).toBe("Готово");
    expect(sent).toEqual([]);
  });

  it("refuses a selection past five files as a whole and leaves nothing pending", async () => {
    mount();
    choose("1", "2", "3", "4", "5", "6");
    await settle();
    expect([notice(), root.querySelector(".attachment-list"), sheetButton("Добавить вложения"), uploads.length]).toEqual([TOO_MANY_FILES, null, null, 0]);
    value = "просто текст";
    mount();
    expect(sendDisabled()).toBe(false);
  });

  it("uploads under the names typed in the sheet; a refused name keeps the selection to mend", async () => {
    mount();
    choose("ok.png", "a/b.png");
    act(() => void sheetButton("Показать a/b.png")!.click());
    confirmSheet();
    await settle();
    expect([sheetAlert(), uploads.length, root.querySelector(".attachment-list")]).toEqual([FILE_NAME_RULE, 0, null]);
    rename("отчёт.png");
    confirmSheet();
    await settle();
    uploads[0].resolve(json(200, { id: "f-a" }));
    await settle();
    expect(uploads.map((u) => u.name)).toEqual(["ok.png", "отчёт.png"]);
  });

  it("a closed sheet keeps the selection: sending reopens it, the caption is the message text", async () => {
    mount();
    choose("a.png");
    act(() => void sheetButton("Закрыть вложения")!.click());
    expect(sheetButton("Добавить вложения")).toBeNull();
    value = "подпись";
    mount();
    submit();
    expect([notice(), uploads.length]).toEqual([SELECTION_PENDING, 0]);
    expect(document.querySelector<HTMLTextAreaElement>('[data-attachment-modal] textarea[aria-label="Подпись к вложениям"]')?.value).toBe("подпись");
    // A sheet emptied and closed leaves nothing pending.
    act(() => void sheetButton("Убрать из выбора a.png")!.click());
    act(() => void sheetButton("Закрыть вложения")!.click());
    mount();
    expect(sendDisabled()).toBe(false);
  });

  it("leaving the composer aborts its uploads", async () => {
    mount();
    choose("a.png");
    confirmSheet();
    await settle();
    act(() => render(null, root));
    expect(uploads[0].signal.aborted).toBe(true);
  });
});

describe("Composer other actions and thread mode", () => {
  const sheet = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Действия сообщения"]');
  const labels = () => [...sheet()!.querySelectorAll("button")].map((b) => b.textContent?.trim());
  const more = () => act(() => $<HTMLButtonElement>('button[aria-label="Другие действия"]').click());

  it("the sheet holds the tools row's tools; the queue opens from it", () => {
    const onOpenQueue = vi.fn();
    act(() => render(<Composer scope={{ channelId: CHANNEL }} accountId={USER} value="" onValue={() => {}} onText={() => {}} placeholder="x" onOpenQueue={onOpenQueue} />, root));
    more();
    expect(sheet()?.querySelector("h3")?.textContent).toBe("Действия");
    expect(labels()).toEqual(["Создать опрос", "Игровая встреча", "Запланировать сообщение", "Отложенные сообщения"]);
    act(() => [...sheet()!.querySelectorAll("button")].find((b) => b.textContent === "Создать опрос")!.click());
    expect(sheet()).toBeNull();
    expect(root.ownerDocument.querySelector('[aria-label="Создание опроса"]')).not.toBeNull();
    more();
    act(() => [...sheet()!.querySelectorAll("button")].find((b) => b.textContent === "Отложенные сообщения")!.click());
    expect(onOpenQueue).toHaveBeenCalledOnce();
  });

  it("in a thread: the record tools are there, scheduling only as its note inside the sheet", () => {
    const thread = { root: { kind: "channel" as const, channel_id: CHANNEL, root_message_id: USER }, threadId: null, send: vi.fn(async () => {}), setDraftDirty: () => {} };
    act(() => render(<Composer scope={{ channelId: CHANNEL }} accountId={USER} value="" onValue={() => {}} onText={() => {}} placeholder="x" thread={thread} />, root));
    expect($('button[aria-label="Записать видеосообщение"]')).not.toBeNull();
    expect($('button[aria-label="Запланировать сообщение"]')).toBeNull();
    expect(root.textContent).not.toContain("Отложенные сообщения недоступны в обсуждениях.");
    more();
    expect(labels()).toEqual([]);
    expect(sheet()?.textContent).toContain("Отложенные сообщения недоступны в обсуждениях.");
  });
});
