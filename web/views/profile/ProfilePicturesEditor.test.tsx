// Saving and deleting a profile picture: the server's id is checked, the
// user's pictures are read again everywhere, failures keep the chosen file.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { UserRecord } from "../../net";
import { invalidateProfiles, PROFILE_ASSETS_EVENT } from "../../net/profiles";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { PICTURE_NOT_CONFIRMED } from "../people/api";
import { PICTURES_LOAD_FAILED, ProfilePicturesEditor } from "./ProfilePicturesEditor";

const USER: UserRecord = { id: "0b9c2f4e-1111-4a5b-8c6d-000000000001", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

let host: HTMLElement;
let fake: FakeFetch;
let upload: () => Response;
let profileAnswer: () => Response;
let pending: boolean[];
let invalidations: unknown[];

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const button = (text: string) => [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
const onAssets = (e: Event) => invalidations.push((e as CustomEvent).detail);

async function choose() {
  const input = host.querySelector<HTMLInputElement>('input[aria-label="Файл: аватар"]')!;
  Object.defineProperty(input, "files", { value: [new File([PNG], "me.png", { type: "image/png" })], configurable: true });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
  await flush();
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  pending = [];
  invalidations = [];
  window.addEventListener(PROFILE_ASSETS_EVENT, onAssets);
  upload = () => json(200, { id: "avatar_new1" });
  profileAnswer = () => json(200, { id: USER.id, display_name: "Тестер", username: "tester", banner_color: null, assets: { avatar: "avatar_old", banner: null } });
  fake = installFetch((url, init) => {
    if (url.includes("/assets/file/")) return new Response(PNG, { headers: { "Content-Type": "image/png" } });
    if (url.endsWith("/profiles/assets/avatar")) return init.method === "DELETE" ? new Response(null, { status: 204 }) : upload();
    return profileAnswer();
  });
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  window.removeEventListener(PROFILE_ASSETS_EVENT, onAssets);
  invalidateProfiles();
  vi.unstubAllGlobals();
});

const mount = () => act(() => render(<ProfilePicturesEditor user={USER} onPending={(p) => pending.push(p)} />, host));

it("saves a chosen picture, tells every avatar and reports nothing pending after", async () => {
  mount();
  await flush();
  expect(button("Заменить")).toBeDefined();
  expect(button("Удалить аватар")).toBeDefined();
  await choose();
  expect(pending.at(-1)).toBe(true);
  act(() => button("Сохранить")!.click());
  await flush();
  const post = fake.calls.find((c) => c.init.method === "POST")!;
  expect(new URL(post.url).pathname).toBe("/api/profiles/assets/avatar");
  expect(host.textContent).toContain("Картинка сохранена");
  expect(invalidations).toContainEqual({ userId: USER.id });
  expect(pending.at(-1)).toBe(false);

  act(() => button("Удалить аватар")!.click());
  await flush();
  expect(fake.calls.some((c) => c.init.method === "DELETE")).toBe(true);
  expect(host.textContent).toContain("Картинка удалена");
  expect(button("Выбрать")).toBeDefined();
});

it.each([
  ["an answer without a usable id", () => json(200, { id: "../../x" }), PICTURE_NOT_CONFIRMED],
  ["a refusal", () => json(413, { detail: "Файл слишком большой" }), "Файл слишком большой"],
])("%s keeps the chosen file and shows why", async (_, answer, text) => {
  upload = answer;
  mount();
  await flush();
  await choose();
  act(() => button("Сохранить")!.click());
  await flush();
  expect(host.querySelector(".zv-picture-row--avatar [role=alert]")?.textContent).toBe(text);
  expect(host.textContent).toContain("me.png");
  expect(pending.at(-1)).toBe(true);
  expect(invalidations).toEqual([]);
});

it("a failed read of the current pictures says so; choosing a file still works", async () => {
  profileAnswer = () => json(500, { detail: "Ошибка" });
  mount();
  await flush();
  expect(host.textContent).toContain(PICTURES_LOAD_FAILED);
  await choose();
  expect(button("Сохранить")).toBeDefined();
});

it("an account change drops the chosen file", async () => {
  mount();
  await flush();
  await choose();
  act(() => void TokenStore.write("other"));
  await flush();
  expect(host.textContent).not.toContain("me.png");
});
