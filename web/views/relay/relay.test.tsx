import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import type { MessageSource, RelayTarget } from "../../net/receipts/relay.ts";
import type { ForwardTarget } from "../../net/relay/transport.ts";
import { TokenStore } from "../../net/tokens.ts";
import { ForwardDialog, FORWARD_TEXTS, isValidForwardChoice } from "./ForwardDialog.tsx";
import { RelayActions, SAVE_TEXTS } from "./RelayActions.tsx";
import { MAX_SELECTED, SelectionStore, selections, selectionScope } from "./selection.ts";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const CHANNEL = id(1);
const source = (n: number): MessageSource => ({ kind: "channel", channel_id: CHANNEL, message_id: id(100 + n) });
const sources = (n: number) => Array.from({ length: n }, (_, i) => source(i));
const target = (n: number): ForwardTarget => {
  const t: RelayTarget = n % 2 === 0 ? { kind: "channel", channel_id: id(300 + n) } : { kind: "direct", conversation_id: id(300 + n) };
  return { key: `${t.kind}:${id(300 + n)}`, label: n % 2 === 0 ? `#канал-${n}` : `Друг ${n}`, description: n % 2 === 0 ? "Сервер" : "Личная переписка", target: t };
};
const SCOPE = () => selectionScope(id(9), `channel:${CHANNEL}`);

let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

const flush = async () => {
  for (let i = 0; i < 20; i++) await act(() => new Promise<void>((r) => setTimeout(r, 0)));
};
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const click = async (el: HTMLElement | undefined) => {
  expect(el).toBeDefined();
  await act(() => el!.click());
  await flush();
};
const statusText = () => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent).join(" | ");

describe("selection store", () => {
  it("adds up to 20, removes a selected one and leaves a locked scope alone", () => {
    const store = new SelectionStore();
    const seen = vi.fn();
    store.subscribe(seen);
    for (let i = 0; i < 21; i++) store.toggle("a", source(i));
    expect(store.get("a")).toHaveLength(MAX_SELECTED);
    expect(store.isSelected("a", source(20))).toBe(false);
    // The same message in another letter case is the same message.
    store.toggle("a", { ...source(3), message_id: id(103).toUpperCase() });
    expect(store.get("a")).toHaveLength(19);
    expect(store.toggle("a", source(20))).toBe(true);
    store.lock("a");
    expect(store.toggle("a", source(0))).toBe(false);
    expect(store.get("a")).toHaveLength(20);
    expect(store.get("b")).toHaveLength(0);
    expect(Object.isFrozen(store.get("a"))).toBe(true);
    expect(seen).toHaveBeenCalled();
  });

  it("is emptied by a token change and keyed by account revision", () => {
    const before = SCOPE();
    selections.toggle(before, source(1));
    selections.lock(before);
    TokenStore.write("tok-2");
    expect(selections.get(before)).toHaveLength(0);
    expect(selections.isLocked(before)).toBe(false);
    expect(SCOPE()).not.toBe(before);
    expect(JSON.parse(SCOPE())).toEqual([id(9), `channel:${CHANNEL}`, TokenStore.revision]);
  });
});

describe("saving copies", () => {
  function show(list: MessageSource[], onClear = vi.fn()) {
    act(() => render(<RelayActions accountId={id(9)} sources={list} lockKey={SCOPE()} onClear={onClear} />, root));
    return onClear;
  }

  it("looks the operation up first, then saves once and clears the selection", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    const onClear = show(sources(3));
    await click(button(SAVE_TEXTS.save));
    expect(fake.calls.map((c) => `${c.init.method} ${new URL(c.url).pathname.split("/").slice(2, 4).join("/")}`)).toEqual(["GET message-operations/" + JSON.parse(String(fake.calls[1].init.body)).operation_id, "POST saved/copies"]);
    expect(statusText()).toBe(SAVE_TEXTS.savedStatus);
    expect(button(SAVE_TEXTS.saved)).toBeDefined();
    expect(onClear).toHaveBeenCalledOnce();
    expect(selections.isLocked(SCOPE())).toBe(false);
    expect(server.committed).toHaveLength(1);
  });

  it("keeps the key after a lost answer, blocks the other actions and settles by lookup", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    show(sources(2));
    server.setFault("drop-after-commit");
    await click(button(SAVE_TEXTS.save));
    expect(statusText()).toMatch(/\. Проверьте результат или повторите с тем же ключом\.$/);
    expect(button(SAVE_TEXTS.recheck)).toBeDefined();
    expect(button("Переслать")?.disabled).toBe(true);
    expect(button("Снять выбор")?.disabled).toBe(true);
    expect(selections.isLocked(SCOPE())).toBe(true);
    server.setFault("none");
    await click(button(SAVE_TEXTS.recheck));
    expect(statusText()).toBe(SAVE_TEXTS.savedStatus);
    // The check found the first write: one commit, and no second POST.
    expect(server.committed).toHaveLength(1);
    expect(fake.calls.filter((c) => c.init.method === "POST")).toHaveLength(1);
  });

  it("drops the operation after a definite refusal and refuses saved messages before sending", async () => {
    const fake = installFetch(() => json(403, { detail: "no" }));
    show(sources(1));
    await click(button(SAVE_TEXTS.save));
    expect(statusText()).toBe(SAVE_TEXTS.rejected);
    expect(button(SAVE_TEXTS.save)).toBeDefined();
    expect(selections.isLocked(SCOPE())).toBe(false);

    fake.calls.length = 0;
    show([source(1), { kind: "saved", message_id: id(200) }]);
    await click(button(SAVE_TEXTS.save));
    expect(statusText()).toBe("Некорректные источники");
    expect(fake.calls).toHaveLength(0);
  });
});

describe("forward dialog", () => {
  const targets = (n: number) => () => Promise.resolve(Array.from({ length: n }, (_, i) => target(i)));
  const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.forward-targets input[type="checkbox"]')];
  const check = async (i: number) => {
    await act(() => boxes()[i].click());
    await flush();
  };

  async function open(list: MessageSource[], load = targets(7), onCommitted = vi.fn(), onClose = vi.fn()) {
    act(() => render(<ForwardDialog accountId={id(9)} sources={list} targets={load} lockKey={SCOPE()} onClose={onClose} onCommitted={onCommitted} />, root));
    await flush();
    return { onCommitted, onClose };
  }

  it("allows five targets and fifty copies at most", async () => {
    expect([isValidForwardChoice(10, ["a", "b", "c", "d", "e"]), isValidForwardChoice(11, ["a", "b", "c", "d", "e"]), isValidForwardChoice(1, ["a", "A"])]).toEqual([true, false, false]);
    await open(sources(11));
    for (let i = 0; i < 4; i++) await check(i);
    // 11 x 5 = 55 copies: the fifth box is off.
    expect(boxes()[4].disabled).toBe(true);
    expect(document.querySelector(".forward-summary")?.textContent).toBe("Выбрано сообщений: 11. Получателей: 4. Будет создано копий: 44.");
    act(() => render(null, root));

    await open(sources(2));
    for (let i = 0; i < 5; i++) await check(i);
    expect(boxes()[5].disabled).toBe(true);
    expect(boxes()[0].disabled).toBe(false);
    expect(document.querySelector(".forward-recipients")?.textContent).toBe("Копии получат: #канал-0, Друг 1, #канал-2, Друг 3, #канал-4");
    expect(selections.isLocked(SCOPE())).toBe(true);
  });

  it("searches label and description and names the sources' places", async () => {
    await open([source(0), { kind: "saved", message_id: id(200) }, { kind: "direct", conversation_id: id(5), message_id: id(201) }]);
    expect([...document.querySelectorAll(".forward-sources li")].map((li) => li.textContent)).toEqual([
      "Сообщение 1 · Канал",
      "Сообщение 2 · Избранное",
      "Сообщение 3 · Личная переписка",
    ]);
    const search = document.querySelector<HTMLInputElement>(".forward-search")!;
    await act(() => {
      search.value = "ЛИЧНАЯ";
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect([...document.querySelectorAll(".forward-target-label")].map((e) => e.textContent)).toEqual(["Друг 1", "Друг 3", "Друг 5"]);
    expect(document.querySelector(".forward-recipients")?.textContent).toBe("Копии получат: никто");
  });

  it("checks after a lost answer, refuses to close meanwhile and counts a found receipt as success", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    server.setFault("drop-after-commit");
    const { onCommitted, onClose } = await open(sources(2));
    await check(0);
    await check(1);
    // The answer is lost after the commit; the check finds the receipt.
    await click(button("Переслать"));
    expect(onCommitted).toHaveBeenCalledOnce();
    expect(onCommitted.mock.calls[0][0].results).toHaveLength(4);
    expect(statusText()).toBe(FORWARD_TEXTS.forwarded);
    expect(fake.calls.map((c) => c.init.method)).toEqual(["POST", "GET"]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("offers the same key again when the check finds nothing, and keeps the dialog open", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    const { onCommitted, onClose } = await open(sources(1));
    await check(0);
    server.setFault("drop-before-commit");
    await click(button("Переслать"));
    expect(statusText()).toBe(FORWARD_TEXTS.checking);
    expect(button(FORWARD_TEXTS.retry)).toBeDefined();
    expect(boxes()[1].disabled).toBe(true);
    await act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await click(button("Назад"));
    expect(onClose).not.toHaveBeenCalled();
    expect(statusText()).toBe(FORWARD_TEXTS.closeRefused);
    server.setFault("none");
    await click(button(FORWARD_TEXTS.retry));
    expect(onCommitted).toHaveBeenCalledOnce();
    const posted = fake.calls.filter((c) => c.init.method === "POST").map((c) => JSON.parse(String(c.init.body)).operation_id);
    expect(posted).toHaveLength(2);
    expect(new Set(posted).size).toBe(1);
    expect(server.committed).toHaveLength(1);
  });

  it("unfreezes the choice after a definite refusal and tells a failed load", async () => {
    installFetch(() => json(403, { detail: "send_denied" }));
    const { onCommitted } = await open(sources(1));
    await check(0);
    await click(button("Переслать"));
    expect(statusText()).toBe(FORWARD_TEXTS.rejected);
    expect(boxes()[1].disabled).toBe(false);
    expect(button("Переслать")?.disabled).toBe(false);
    expect(onCommitted).not.toHaveBeenCalled();
    act(() => render(null, root));
    expect(selections.isLocked(SCOPE())).toBe(false);

    await open(sources(1), () => Promise.reject(new Error("down")));
    expect(document.querySelector(".forward-error")?.textContent).toBe(FORWARD_TEXTS.loadFailed);
  });
});

describe("message relay menu", () => {
  const message = (n: number) => ({
    id: id(100 + n),
    channel_id: CHANNEL,
    content: `текст ${n}`,
    created_at: "2026-12-01T10:00:00Z",
    author: { id: id(9), username: "tester", display_name: "Тестер", avatar_color: null },
    reactions: [],
    attachments: [],
    is_pinned: false,
  });

  it("selects the message, and offers no selection at 20 or while the scope is locked", async () => {
    const { MessageRelayMenu } = await import("./MessageRelayMenu.tsx");
    act(() => render(<MessageRelayMenu message={message(0)} user={{ id: id(9) }} />, root));
    const openMenu = () => click(document.querySelector<HTMLButtonElement>('button[aria-label="Действия сообщения"]')!);
    await openMenu();
    expect(button(SAVE_TEXTS.save)).toBeDefined();
    await click(button("Выбрать сообщение"));
    expect(selections.get(SCOPE())).toEqual([source(0)]);

    for (let i = 1; i < 20; i++) selections.toggle(SCOPE(), source(i));
    await openMenu();
    // Selected already: it can still be taken out at 20.
    expect(button("Выбрать сообщение")?.disabled).toBe(false);
    await click(button("Выбрать сообщение"));
    selections.toggle(SCOPE(), source(20));
    await flush();
    await openMenu();
    expect(button("Выбрать сообщение")?.disabled).toBe(true);
    selections.toggle(SCOPE(), source(20));
    selections.lock(SCOPE());
    await flush();
    expect(button("Выбрать сообщение")?.disabled).toBe(true);
  });
});
