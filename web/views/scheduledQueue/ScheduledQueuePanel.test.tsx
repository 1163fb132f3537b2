import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { SCHEDULED_RECEIPTS_KEY } from "../../net/receipts/index.ts";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import type { QueueRow } from "./queueModel.ts";
import { receiptCalls } from "./receiptBinding.ts";
import { ScheduledQueuePanel, type QueueBindings } from "./ScheduledQueuePanel.tsx";

const ACCOUNT = "0f4b6c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
const CHANNEL = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

const base = (n: number, extra: Partial<QueueRow> = {}): QueueRow => ({
  id: uuid(n),
  revision: 1,
  status: "pending",
  due_at: "2027-03-01T07:00:00.000Z",
  target: { kind: "channel", channel_id: CHANNEL },
  content: "",
  media: [],
  failure_code: null,
  result: null,
  ...extra,
});
const media = (n: number, extra: Record<string, unknown>) => ({
  binding_id: uuid(100 + n),
  kind: "file",
  video_circle: null,
  sticker_name: null,
  filename: `f${n}.bin`,
  size: 10 + n,
  ...extra,
});

let root: HTMLElement;
let rows: QueueRow[];
let server: ReturnType<typeof idempotentServer>;

function bindings(): QueueBindings {
  return {
    api: {
      ...receiptCalls,
      list: async () => ({ items: rows, next_cursor: null, usage: { active: 2 } }),
      get: async (id) => rows.find((r) => r.id === id)!,
    },
    formatTime: (t) => `«${t}»`,
    RescheduleDialog: () => <div data-test="reschedule" />,
  };
}

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const text = () => document.body.textContent ?? "";
const button = (name: string) =>
  [...document.body.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name) as HTMLButtonElement;

async function mount(onClose = vi.fn()) {
  act(() => render(<ScheduledQueuePanel user={{ id: ACCOUNT }} onClose={onClose} bindings={bindings()} />, root));
  await flush();
  return onClose;
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
  server = idempotentServer();
  installFetch(server.handler);
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
});

describe("the queue panel", () => {
  it("shows each kind of row with its labels, and actions only for active rows", async () => {
    rows = [
      base(1, {
        content: "Текст",
        sticker_id: "cat",
        media: [
          media(1, { video_circle: { duration_ms: 1000 } }),
          media(2, { kind: "voice" }),
          media(3, { kind: "sticker", sticker_name: "Котик" }),
          media(4, {}),
        ],
      }),
      base(2, {
        status: "claimed",
        poll: { question: "Когда?", options: ["Сейчас", "Потом"], closes_at: "2027-03-02T07:00:00.000Z" },
        event: { title: "Рейд", starts_at: "2027-03-03T07:00:00.000Z" },
      }),
      base(3, { status: "failed", failure_code: "media_unavailable" }),
      base(4, { status: "sent", result: { kind: "channel", message_id: uuid(9) } }),
    ];
    await mount();
    const items = [...document.body.querySelectorAll(".zv-queue-row")].map((li) => li.textContent);
    expect(text()).toContain("Личная очередь · 2/100 активных");
    expect(items[0]).toContain("Ожидает отправки");
    expect(items[0]).toContain("Текущая версия 1");
    expect(items[0]).toContain("«2027-03-01T07:00:00.000Z»");
    expect(items[0]).toContain("Стикер: cat");
    for (const line of ["Видеосообщение · 11 байт", "Голосовое сообщение · 12 байт", "Котик · 13 байт", "f4.bin · 14 байт"]) {
      expect(items[0]).toContain(line);
    }
    expect(items[1]).toContain("Обрабатывается сервером");
    expect(items[1]).toContain("Закрывается: «2027-03-02T07:00:00.000Z»");
    expect(items[1]).toContain("Начало: «2027-03-03T07:00:00.000Z»");
    expect(items[2]).toContain("Не отправлено");
    expect(items[2]).toContain("Вложение недоступно");
    expect(items[3]).toContain("Доставка подтверждена сервером. Сообщение сохранено в исходном чате.");
    const actions = [...document.body.querySelectorAll(".zv-queue-row")].map((li) => li.querySelectorAll(".zv-queue-actions button").length);
    expect(actions).toEqual([3, 3, 0, 0]);
  });

  it("confirms an action, and after an unknown outcome offers only the check of it", async () => {
    rows = [base(1, { revision: 4 })];
    await mount();
    act(() => button("Отменить сообщение").click());
    expect(text()).toContain("Отменить запланированную отправку?");
    expect(text()).toContain("Изменение версии 4");
    server.setFault("drop-after-commit");
    act(() => button("Подтвердить отмену сообщения").click());
    await flush();
    expect(text()).toContain("Результат пока неизвестен. Ключ сохранён; доступна только проверка результата.");
    expect(button("Проверить результат действия")).toBeDefined();
    // The stored key is listed for checking as well.
    const key = JSON.parse(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)!)[0].operationId as string;
    expect(button(`Проверить квитанцию: ${key}`).textContent).toBe("Проверить результат: изменение");

    server.setFault("none");
    act(() => button("Проверить результат действия").click());
    await flush();
    expect(text()).toContain("Отмена подтверждена. Квитанция действия: версия 5, не текущая версия записи.");
    expect(text()).not.toContain("Проверка сохранённых ключей");
    expect(server.committed).toHaveLength(1);
  });

  it("turns into the stale notice when the account changes, and closes on pagehide", async () => {
    rows = [base(1)];
    const onClose = await mount();
    act(() => {
      TokenStore.write("tok-2");
    });
    expect(text()).toContain("Аккаунт изменился. Откройте личную очередь заново.");
    expect(text()).not.toContain("Ожидает отправки");
    expect([...document.body.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Закрыть очередь"]);
    window.dispatchEvent(new Event("pagehide"));
    expect(onClose).toHaveBeenCalled();
  });
});
