import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { acknowledgeScheduledOperation, RECEIPT_NOT_STORED, RECEIPTS_UNREADABLE, SCHEDULED_OUTCOME_UNKNOWN, type ScheduledReceipt } from "../../net/scheduled";
import { SCHEDULED_RECEIPTS_KEY } from "../../net/receipts/scheduled.ts";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import type { ScheduledOperation } from "../../net/scheduled";
import { DIALOG_OPERATION_LIMIT, rememberOperation, TOO_MANY_PENDING } from "./dialogOperations.ts";
import { SCHEDULE_TEXTS, ScheduleDialog, type ScheduleDialogProps } from "./ScheduleDialog.tsx";

const ACCOUNT = "0f4b6c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
const CHANNEL = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const SCHEDULED = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
const OLD_OP = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";

let root: HTMLElement;
let server: ReturnType<typeof idempotentServer>;
let committed: ScheduledReceipt[];
let closed: number;
let identity: number;
let fetchCalls: ReturnType<typeof installFetch>["calls"];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2027-01-10T12:00:00Z"));
  resetAccount();
  TokenStore.write("tok");
  server = idempotentServer();
  fetchCalls = installFetch(server.handler).calls;
  committed = [];
  closed = 0;
  identity = 0;
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
function mount(props: Partial<ScheduleDialogProps> = {}) {
  act(() =>
    render(
      <ScheduleDialog
        accountId={ACCOUNT}
        target={{ kind: "channel", channel_id: CHANNEL }}
        capturedIdentity={`draft:${identity}`}
        scopeEpoch={1}
        initialZone="Europe/Berlin"
        initialLocal="2027-02-01T10:00"
        prepare={async () => ({ message: { content: "Доброе утро" } })}
        onCommitted={(r) => committed.push(r)}
        onClose={() => closed++}
        {...props}
      />,
      root,
    ),
  );
}
const dialog = () => document.querySelector<HTMLElement>("[data-attachment-modal]")!;
const text = () => dialog().textContent ?? "";
const button = (name: string) => [...dialog().querySelectorAll("button")].find((b) => b.textContent === name) ?? null;
async function press(name: string) {
  const b = button(name);
  if (!b) throw new Error(`no button ${name}: ${text()}`);
  act(() => b.click());
  await settle();
}
function type(label: string, value: string) {
  const input = [...dialog().querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector("input")!;
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const posts = () => server.requests.filter((r) => r.startsWith("POST"));

describe("choosing the time", () => {
  it("refuses a time inside a gap and asks which of two in a fold", async () => {
    mount({ initialLocal: "2027-03-28T02:30" });
    await press("Проверить время");
    expect(text()).toContain(SCHEDULE_TEXTS.gap);

    type("Дата и время", "2027-10-31T02:30");
    await press("Проверить время");
    expect(text()).toContain(SCHEDULE_TEXTS.fold);
    const choices = [...dialog().querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    expect(choices.map((c) => c.parentElement!.textContent)).toEqual([
      "2027-10-31 02:30 · Europe/Berlin · UTC+02:00",
      "2027-10-31 02:30 · Europe/Berlin · UTC+01:00",
    ]);
    expect(button("Подтвердить расписание")!.disabled).toBe(true);
    act(() => choices[1].click());
    await press("Подтвердить расписание");
    expect(JSON.parse(server.committed[0].body).due_at).toBe("2027-10-31T01:30:00.000Z");
  });

  it("refuses a time past the horizon, a bad zone, and drops the candidates on an edit", async () => {
    mount({ initialLocal: "2028-01-12T10:00" });
    await press("Проверить время");
    expect(text()).toContain("Выберите будущее время в пределах 366 дней");
    type("Часовой пояс IANA", "Mars/Olympus");
    await press("Проверить время");
    expect(text()).toContain("Укажите корректные дату, время и часовой пояс");
    type("Часовой пояс IANA", "Europe/Moscow");
    type("Дата и время", "2027-01-10T15:01");
    expect(text()).toContain("Выбранный часовой пояс: Europe/Moscow");
    await press("Проверить время");
    expect(text()).toContain("2027-01-10 15:01 · Europe/Moscow · UTC+03:00");
    await press("Изменить время");
    expect(button("Подтвердить расписание")).toBeNull();
    expect(posts()).toEqual([]);
  });
});

describe("saving", () => {
  it("sends the prepared message once and shows its receipt", async () => {
    mount();
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(server.committed).toHaveLength(1);
    expect(JSON.parse(server.committed[0].body)).toMatchObject({
      target: { kind: "channel", channel_id: CHANNEL },
      due_at: "2027-02-01T09:00:00.000Z",
      message: { content: "Доброе утро" },
    });
    expect(text()).toContain("Расписание сохранено");
    expect(text()).toContain("Квитанция: версия 1. Это не подтверждение доставки.");
    expect(button("Отмена")).toBeNull();
    expect(committed).toHaveLength(1);
    expect(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)).toBeNull();
    await press("Готово");
    expect(closed).toBe(1);
  });

  it("keeps the key of a lost answer, offers only the check, and gets the committed receipt", async () => {
    server.setFault("drop-after-commit");
    mount();
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(text()).toContain(SCHEDULED_OUTCOME_UNKNOWN);
    expect(text()).toContain(SCHEDULE_TEXTS.keyKept);
    expect(button("Подтвердить расписание")).toBeNull();
    expect(JSON.parse(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)!)).toHaveLength(1);

    // Closed and opened again for the same draft: the same operation, still check only.
    act(() => render(null, root));
    server.setFault("none");
    mount();
    await press("Проверить результат");
    expect(text()).toContain("Расписание сохранено");
    expect(server.committed).toHaveLength(1);
    expect(posts()).toHaveLength(1);
    expect(committed).toHaveLength(1);
    expect(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)).toBeNull();
  });

  it("forgets a refused operation, so a new attempt carries a new key", async () => {
    server.scripted.push(() => json(409, { detail: { code: "stale_revision" } }));
    mount({ reschedule: { id: SCHEDULED, revision: 3 } });
    expect(dialog().querySelector("h2")!.textContent).toBe("Перенести сообщение");
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(text()).toContain("Сообщение изменилось. Обновите очередь.");
    await press("Подтвердить расписание");
    expect(text()).toContain("Время изменено");
    const ids = fetchCalls.map((c) => JSON.parse(String(c.init.body)).operation_id);
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
    expect(committed.map((r) => r.effect)).toEqual(["rescheduled"]);
  });

  it("sends nothing when the key cannot be stored, and a later attempt starts afresh", async () => {
    const real = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    const storage = window.localStorage;
    const refusing = {
      getItem: (k: string) => storage.getItem(k),
      removeItem: (k: string) => storage.removeItem(k),
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    Object.defineProperty(window, "localStorage", { configurable: true, get: () => refusing });
    try {
      mount();
      await press("Проверить время");
      await press("Подтвердить расписание");
      expect(text()).toContain(RECEIPT_NOT_STORED);
      expect(posts()).toEqual([]);
    } finally {
      Object.defineProperty(window, "localStorage", real);
    }
    await press("Подтвердить расписание");
    expect(text()).toContain("Расписание сохранено");
    expect(posts()).toHaveLength(1);
  });

  it("stops at 100 operations left pending in dialogs", async () => {
    for (let i = 0; i < DIALOG_OPERATION_LIMIT; i++) rememberOperation(`other-${i}`, {} as ScheduledOperation);
    mount();
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(text()).toContain(TOO_MANY_PENDING);
    expect(posts()).toEqual([]);
  });

  it("shows a failed preparation and sends nothing", async () => {
    mount({ prepare: async () => Promise.reject(new Error("Черновик изменился")) });
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(text()).toContain("Черновик изменился");
    expect(posts()).toEqual([]);
  });
});

describe("keys left from before", () => {
  it("blocks a new message after a reload until the user makes a new intent", async () => {
    localStorage.setItem(SCHEDULED_RECEIPTS_KEY, JSON.stringify([{ accountId: ACCOUNT, operationId: OLD_OP, kind: "create" }]));
    mount();
    expect(text()).toContain(SCHEDULE_TEXTS.blocked);
    expect(button("Проверить время")).toBeNull();
    await press("Создать новое отдельное расписание");
    expect(text()).toContain(SCHEDULE_TEXTS.newIntent);
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(server.committed).toHaveLength(1);
    // The old key stays for the queue to check.
    expect(JSON.parse(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)!)).toEqual([{ accountId: ACCOUNT, operationId: OLD_OP, kind: "create" }]);
  });

  it("blocks a reschedule only for the same message", () => {
    localStorage.setItem(SCHEDULED_RECEIPTS_KEY, JSON.stringify([{ accountId: ACCOUNT, operationId: OLD_OP, kind: "cancel", scheduledId: SCHEDULED }]));
    mount({ reschedule: { id: SCHEDULED, revision: 1 } });
    expect(text()).toContain(SCHEDULE_TEXTS.blocked);
    expect(button("Создать новое отдельное расписание")).toBeNull();
    act(() => render(null, root));
    mount();
    expect(button("Проверить время")).not.toBeNull();
  });

  it("stops every new send on a corrupt store and leaves the store as it was", () => {
    const corrupt = '[{"accountId":"' + ACCOUNT + '","operationId":"nope","kind":"create"}]';
    localStorage.setItem(SCHEDULED_RECEIPTS_KEY, corrupt);
    mount();
    expect(text()).toContain(RECEIPTS_UNREADABLE);
    expect(button("Создать новое отдельное расписание")).toBeNull();
    expect(button("Проверить время")).toBeNull();
    expect(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)).toBe(corrupt);
  });
});

describe("changes from elsewhere", () => {
  it("stops when the queue checked the operation", async () => {
    server.setFault("drop-after-commit");
    mount();
    await press("Проверить время");
    await press("Подтвердить расписание");
    const stored = JSON.parse(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)!)[0];
    act(() => acknowledgeScheduledOperation(stored));
    await settle();
    expect(dialog().querySelector("h2")!.textContent).toBe("Операция уже проверена");
    expect(text()).toContain(SCHEDULE_TEXTS.settledElsewhere);
    expect(committed).toEqual([]);
  });

  it("is invalidated by an account change or a new draft", async () => {
    mount();
    act(() => void TokenStore.write("tok-2"));
    expect(dialog().querySelector("h2")!.textContent).toBe("Расписание недоступно");
    expect(text()).toContain(SCHEDULE_TEXTS.invalidated);

    act(() => render(null, root));
    mount();
    identity = 1;
    mount();
    expect(text()).toContain(SCHEDULE_TEXTS.invalidated);
    expect(button("Проверить время")).toBeNull();
  });

  it("closes when the page is hidden", () => {
    mount();
    act(() => void window.dispatchEvent(new Event("pagehide")));
    expect(closed).toBe(1);
  });
});
