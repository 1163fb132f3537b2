import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { PACKS_TEXTS, StickerPacks } from "./StickerPacks.tsx";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const summary = (n: number, count = 1) => ({ id: id(n), title: `Набор ${n}`, revision: n, count, total_bytes: count * 10, created_at: "", updated_at: "" });
const full = (n: number) => ({ ...summary(n), items: [{ position: 0, sticker: { id: id(100 + n), name: `С${n}`, size: 10, width: 8, height: 8 } }] });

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

async function mount(packs: unknown[], route: (path: string, init: RequestInit) => Response | Promise<Response> | null = () => null) {
  const fake = installFetch((url, init) => {
    const path = new URL(url).pathname.replace(/^\/api/, "") + new URL(url).search;
    const answer = route(path, init);
    if (answer) return answer;
    if (path === "/sticker-packs") return json(200, packs);
    if (path === "/sticker-pack-shares") return json(200, []);
    return json(404, {});
  });
  const onSticker = vi.fn();
  await act(() => render(<StickerPacks accountId={id(99)} busy={false} sendDisabled={false} onSticker={onSticker} />, root));
  await flush();
  return { fake, onSticker };
}

describe("packs view", () => {
  it("drops the load of a pack that a newer open overtook", async () => {
    let late!: () => void;
    await mount([summary(1), summary(2)], (path) => {
      if (path === `/sticker-packs/${id(1)}`) return new Promise((resolve) => (late = () => resolve(json(200, full(1)))));
      if (path === `/sticker-packs/${id(2)}`) return json(200, full(2));
      return null;
    });
    await click(button("Набор 1 · 1"));
    await click(button("Набор 2 · 1"));
    late();
    await flush();
    expect(root.querySelector(".sticker-packs__open")?.getAttribute("aria-label")).toBe("Набор «Набор 2»");
  });

  it("sends a chosen sticker once per press, and Escape closes the sticker, then the pack", async () => {
    const { onSticker } = await mount([summary(1)], (path) => (path === `/sticker-packs/${id(1)}` ? json(200, full(1)) : null));
    await click(button("Набор 1 · 1"));
    await click(root.querySelector<HTMLButtonElement>('button[aria-label="Стикер С1"]')!);
    const send = button("Отправить стикер")!;
    await act(() => {
      send.click();
      send.click();
    });
    expect(onSticker).toHaveBeenCalledTimes(1);
    const escape = () => act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await escape();
    expect(button("Отправить стикер")).toBeUndefined();
    expect(root.querySelector(".sticker-packs__open")).not.toBeNull();
    await escape();
    expect(root.querySelector(".sticker-packs__open")).toBeNull();
  });

  it("deletes with the pack's revision and refuses a 21st pack", async () => {
    const { fake } = await mount([summary(3)], (path, init) => (init.method === "DELETE" ? new Response(null, { status: 204 }) : null));
    await click(button("Удалить набор"));
    await click(document.querySelector<HTMLButtonElement>(".pack-confirm .pack-danger")!);
    expect(fake.calls.at(-1)!.url).toMatch(new RegExp(`/sticker-packs/${id(3)}\\?revision=3$`));
    expect(root.textContent).toContain(PACKS_TEXTS.deleted);
    await act(() => render(null, root));
    await mount(Array.from({ length: 20 }, (_, i) => summary(i + 1, 0)));
    expect(button("Создать набор")!.disabled).toBe(true);
  });

  it("reads the account change instead of the old account's packs", async () => {
    await mount([summary(1)]);
    await act(() => {
      TokenStore.write("tok-2");
    });
    await flush();
    expect(root.textContent).toBe(PACKS_TEXTS.accountChanged);
  });
});
