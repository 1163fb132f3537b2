import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, resetAccount } from "../../net/testKit.ts";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import type { SavedItem } from "../../net/relay/index.ts";
import { TokenStore } from "../../net/tokens.ts";
import { SavedPanel, SAVED_PANEL_TEXTS, type SavedApi } from "./SavedPanel.tsx";
import { TagStore, tagsKey } from "./tags.ts";

const ME = { id: "aaaaaaaa-0000-4000-8000-000000000001" };
const id = (n: number) => `bbbbbbbb-0000-4000-8000-${String(n).padStart(12, "0")}`;
const item = (n: number, content = "запись " + n): SavedItem => ({ id: id(n), content, sticker_id: null, created_at: "2026-12-01T10:00:00Z", origin: null, retained_media: [] });

let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
  localStorage.clear();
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
const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const click = async (el: HTMLElement | undefined) => {
  expect(el).toBeDefined();
  await act(() => el!.click());
  await flush();
};
const type = async (el: HTMLInputElement | HTMLTextAreaElement, value: string) => {
  await act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const contents = () => [...root.querySelectorAll(".sv-content")].map((e) => e.textContent);
const texts = () => root.textContent ?? "";

function pagedApi(pages: SavedItem[][], extra: Partial<SavedApi> = {}): SavedApi & { calls: (string | null)[] } {
  const calls: (string | null)[] = [];
  return {
    calls,
    async list(before) {
      calls.push(before);
      const at = before === null ? 0 : Number(before);
      return { items: pages[at] ?? [], next_cursor: at + 1 < pages.length ? String(at + 1) : null };
    },
    remove: async () => {},
    targets: async () => [],
    ...extra,
  };
}

async function mount(api: SavedApi, onClose = vi.fn()) {
  act(() => render(<SavedPanel user={ME} onClose={onClose} api={api} />, root));
  await flush();
  return onClose;
}

describe("saved-copies panel", () => {
  it("pages by cursor without duplicates; Обновить starts again from the first page", async () => {
    const api = pagedApi([[item(1), item(2)], [item(2), item(3)]]);
    await mount(api);
    expect(contents()).toEqual(["запись 1", "запись 2"]);
    await click(button("Загрузить ещё"));
    expect(contents()).toEqual(["запись 1", "запись 2", "запись 3"]);
    expect(button("Загрузить ещё")).toBeUndefined();
    await click(button("Обновить"));
    expect(api.calls).toEqual([null, "1", null]);
    expect(contents()).toEqual(["запись 1", "запись 2"]);
  });

  it("shows a failed load and the empty list", async () => {
    await mount(pagedApi([], { list: async () => Promise.reject(new Error("down")) }));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.loadFailed);
    act(() => render(null, root));
    await mount(pagedApi([[]]));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.empty);
  });

  it("a note whose answer was lost keeps its key and the next press repeats the same operation", async () => {
    const server = idempotentServer();
    const fake = installFetch(server.handler);
    await mount(pagedApi([[]]));
    const field = root.querySelector("textarea")!;
    await type(field, "купить батарейки");
    server.setFault("drop-before-commit");
    await click(button("Сохранить заметку"));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.noteChecking);
    expect(field.readOnly).toBe(true);
    expect(field.value).toBe("купить батарейки");
    const posts = () => fake.calls.filter((c) => c.init.method === "POST").map((c) => JSON.parse(String(c.init.body)).operation_id);
    server.setFault("none");
    await click(button(SAVED_PANEL_TEXTS.retry));
    expect(posts()).toHaveLength(2);
    expect(posts()[1]).toBe(posts()[0]);
    expect(server.committed).toHaveLength(1);
    expect(texts()).toContain(SAVED_PANEL_TEXTS.noteSaved);
    expect(field.value).toBe("");
    expect(field.readOnly).toBe(false);
  });

  it("a note committed but unanswered is confirmed by its receipt; a refusal forgets it", async () => {
    const server = idempotentServer();
    installFetch(server.handler);
    const api = pagedApi([[]]);
    await mount(api);
    const field = root.querySelector("textarea")!;
    await type(field, "одна");
    server.setFault("drop-after-commit");
    await click(button("Сохранить заметку"));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.noteSaved);
    expect(server.committed).toHaveLength(1);
    expect(api.calls).toEqual([null, null]);

    server.scripted.push(() => new Response(JSON.stringify({ detail: "quota" }), { status: 413 }));
    server.setFault("none");
    await type(field, "вторая");
    await click(button("Сохранить заметку"));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.noteRejected);
    expect(field.readOnly).toBe(false);
    expect(field.value).toBe("вторая");
  });

  it("tags filter the list, stay on the device and go with a deleted copy", async () => {
    const removed: string[] = [];
    await mount(pagedApi([[item(1), item(2)]], { remove: async (x) => void removed.push(x) }));
    const first = root.querySelector(`[data-id="${id(1)}"]`)!;
    await click([...first.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Тег") as HTMLButtonElement);
    await type(root.querySelector('input[aria-label="Название тега"]') as HTMLInputElement, " ##Рейд ");
    await click(button("Добавить"));
    expect(new TagStore(ME.id).read()).toEqual({ [id(1)]: ["рейд"] });
    await click(button("#рейд"));
    expect(contents()).toEqual(["запись 1"]);
    await click(button("Все записи"));
    expect(contents()).toHaveLength(2);

    await click(button("Удалить"));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.deleteQuestion);
    await click(button("Подтвердить удаление"));
    expect(removed).toEqual([id(1)]);
    expect(contents()).toEqual(["запись 2"]);
    expect(localStorage.getItem(tagsKey(ME.id))).toBe("{}");
  });

  it("Escape first cancels the delete question, then closes the panel; a failed delete keeps the copy", async () => {
    const onClose = await mount(pagedApi([[item(1)]], { remove: async () => Promise.reject(new Error("500")) }));
    await click(button("Удалить"));
    const escape = () => act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await escape();
    expect(texts()).not.toContain(SAVED_PANEL_TEXTS.deleteQuestion);
    expect(onClose).not.toHaveBeenCalled();
    await escape();
    expect(onClose).toHaveBeenCalledOnce();
    await click(button("Удалить"));
    await click(button("Подтвердить удаление"));
    expect(texts()).toContain(SAVED_PANEL_TEXTS.deleteFailed);
    expect(contents()).toEqual(["запись 1"]);
  });

  it("at most 20 copies can be chosen for forwarding", async () => {
    await mount(pagedApi([Array.from({ length: 21 }, (_, i) => item(i + 1))]));
    const boxes = [...root.querySelectorAll<HTMLInputElement>('.sv-pick input[type="checkbox"]')];
    for (const box of boxes.slice(0, 20)) await act(() => box.click());
    expect(button("Переслать выбранные (20)")).toBeDefined();
    expect(boxes[20].disabled).toBe(true);
  });
});
