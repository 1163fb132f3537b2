import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { animGif, animWebp } from "../stickers/testAnimations.ts";
import { fileOf } from "../stickers/testStickers.ts";
import { EDITOR_TEXTS, PackEditor } from "./PackEditor.tsx";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const mine = (n: number, size = 1000) => Array.from({ length: n }, (_, i) => ({ id: id(i + 1), name: `С${i + 1}`, size, width: 64, height: 64, created_at: "" }));

let root: HTMLElement;
let server: ReturnType<typeof idempotentServer>;
let fake: ReturnType<typeof installFetch>;
let stickers = mine(3);

/** The idempotent server, plus "Мои" and the packs its receipts name. */
function install() {
  server = idempotentServer();
  fake = installFetch((url, init) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    if (path === "/stickers") return json(200, stickers);
    if (/\/file$/.test(path)) return json(404, {});
    const pack = /^\/sticker-packs\/([^/]+)$/.exec(path);
    if (pack && (init.method ?? "GET") === "GET") {
      const body = JSON.parse(server.committed.at(-1)!.body) as { title: string; sticker_ids: string[] };
      const items = body.sticker_ids.map((s, position) => ({ position, sticker: stickers.find((x) => x.id === s) }));
      return json(200, { id: pack[1], title: body.title, revision: 1, count: items.length, total_bytes: 0, created_at: "", updated_at: "", items });
    }
    return server.handler(url, init);
  });
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
  stickers = mine(3);
  install();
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
const button = (text: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const boxes = () => [...document.body.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
const click = async (el: HTMLElement | undefined) => {
  expect(el).toBeDefined();
  await act(() => el!.click());
  await flush();
};
const type = async (selector: string, value: string) => {
  const input = document.body.querySelector<HTMLInputElement>(selector)!;
  await act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const posts = () => server.requests.filter((r) => r.startsWith("POST"));
const postedIds = () => fake.calls.filter((c) => c.init.method === "POST").map((c) => JSON.parse(String(c.init.body)).operation_id);

async function openEditor(onSaved = vi.fn()) {
  await act(() => render(<PackEditor pack={null} accountId={id(99)} busy={false} onSaved={onSaved} onClose={() => {}} />, root));
  await flush();
  return onSaved;
}

describe("pack editor", () => {
  it("creates a pack once even when the answer is lost, and resumes the check after reopening", async () => {
    await openEditor();
    await type(".pack-editor__title input", "Коты");
    await click(boxes()[1]);
    await click(boxes()[0]);
    server.setFault("drop-after-commit");
    await click(button("Сохранить набор"));
    expect(document.body.textContent).toContain(EDITOR_TEXTS.checking);
    expect(button("Сохранить набор")).toBeUndefined();

    // Closed and opened again: the same title and order, still only a check.
    await act(() => render(null, root));
    server.setFault("none");
    const onSaved = await openEditor();
    expect(document.body.querySelector<HTMLInputElement>(".pack-editor__title input")!.value).toBe("Коты");
    expect([...document.body.querySelectorAll(".pack-editor__order li span:first-child")].map((e) => e.textContent)).toEqual(["С2", "С1"]);
    await click(button(EDITOR_TEXTS.check));
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onSaved.mock.calls[0][0].items.map((i: { sticker: { name: string } }) => i.sticker.name)).toEqual(["С2", "С1"]);
    expect(server.committed).toHaveLength(1);
    expect(posts()).toHaveLength(1);
  });

  it("keeps the operation after a 409 on the first attempt, so the next save repeats its identifier", async () => {
    await openEditor();
    await type(".pack-editor__title input", "Коты");
    server.scripted.push(() => json(409, { detail: "conflict" }));
    await click(button("Сохранить набор"));
    expect(document.body.textContent).toContain(EDITOR_TEXTS.conflict);
    await click(button("Сохранить набор"));
    const [first, second] = postedIds();
    expect(second).toBe(first);
    expect(server.committed).toHaveLength(1);
  });

  it("drops the operation after a definite refusal: the next save is a new intent", async () => {
    await openEditor();
    await type(".pack-editor__title input", "Коты");
    server.scripted.push(() => json(422, { detail: "invalid" }));
    await click(button("Сохранить набор"));
    expect(document.body.querySelector('[role="alert"]')?.textContent).toBe("Стикер недоступен");
    await click(button("Сохранить набор"));
    expect(server.committed).toHaveLength(1);
    expect(new Set(postedIds()).size).toBe(2);
  });

  it("stops at 50 stickers and disables saving above 26,214,400 bytes", async () => {
    stickers = mine(51, 524_289);
    await openEditor();
    await type(".pack-editor__title input", "Много");
    for (const box of boxes()) await act(() => box.click());
    await flush();
    expect(boxes().filter((b) => b.checked)).toHaveLength(50);
    expect(boxes()[50].disabled).toBe(true);
    // 50 x 524,289 = 26,214,450 bytes.
    expect(document.body.querySelector(".pack-editor__size")!.textContent).toBe("26214450" + EDITOR_TEXTS.sizeTail);
    expect(button("Сохранить набор")!.disabled).toBe(true);
    await click(document.body.querySelectorAll<HTMLButtonElement>(".pack-editor__order button")[2]);
    expect(button("Сохранить набор")!.disabled).toBe(false);
  });

  it("sends an animation to its own import and keeps it out of the still editor", async () => {
    await openEditor();
    const [still, moving] = [...document.body.querySelectorAll<HTMLInputElement>('input[type="file"]')];
    const choose = async (input: HTMLInputElement, files: File[]) => {
      Object.defineProperty(input, "files", { configurable: true, value: files });
      await act(() => {
        input.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await flush();
    };
    await choose(still, [fileOf(animGif({ frames: 3 }), "image/gif", "a.gif")]);
    expect(document.body.querySelector('[role="alert"]')?.textContent).toBe(EDITOR_TEXTS.isAnimation);
    await choose(still, [fileOf(animGif(), "image/gif", "a.gif"), fileOf(animGif(), "image/gif", "b.gif")]);
    expect(document.body.querySelector('[role="alert"]')?.textContent).toBe(EDITOR_TEXTS.oneFile);
    await choose(moving, [fileOf(animWebp({ frames: [{ duration: 200 }, { duration: 300 }] }), "image/webp", "a.webp")]);
    expect(document.body.querySelector(".pack-editor__candidate")?.textContent).toContain("Анимация: 2 кадров · 500 мс. Без редактирования.");
    expect(document.querySelector('[aria-label="Редактор фото"]')).toBeNull();
  });

  it("refuses to close while the save is in flight", async () => {
    const onClose = vi.fn();
    await act(() => render(<PackEditor pack={null} accountId={id(99)} busy={false} onSaved={vi.fn()} onClose={onClose} />, root));
    await flush();
    await type(".pack-editor__title input", "Коты");
    server.scripted.push(() => "hang");
    await click(button("Сохранить набор"));
    await click(button("Закрыть редактор набора"));
    await act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
  });
});
