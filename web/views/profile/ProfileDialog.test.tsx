// The profile dialog collects and checks; the text prompt likewise.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserRecord } from "../../net";
import { invalidateProfiles } from "../../net/profiles";
import { installFetch, json, resetAccount } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import type { OwnPresence } from "../../workspace/presence";
import { TextPrompt } from "../../workspace/TextPrompt";
import { ProfileDialog, PICTURE_PENDING, type ProfileDialogProps } from "./ProfileDialog";
import { tabStep } from "./SettingsTabs";

const USER: UserRecord = {
  id: "0b9c2f4e-1111-4a5b-8c6d-000000000001",
  username: "tester",
  display_name: "Тестер",
  avatar_color: "#c66bff",
  is_admin: false,
  email: "tester@zanvo.test",
  bio: null,
  favorite_games: null,
  banner_color: null,
};
const ONLINE: OwnPresence = { status: "online", custom_status: null, last_seen_at: null, mode: null };

let host: HTMLElement;
let saves: unknown[][];

const flush = async () => {
  for (let i = 0; i < 6; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const field = <T extends HTMLElement = HTMLInputElement>(name: string) => host.querySelector<T>(`[name="${name}"]`)!;
const type = (name: string, value: string) =>
  act(() => {
    const el = field(name);
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
const saveButton = () => [...host.querySelectorAll<HTMLButtonElement>("button[type=submit]")][0];

function mount(props: Partial<ProfileDialogProps> = {}) {
  const all: ProfileDialogProps = {
    user: USER,
    presence: ONLINE,
    presenceSupported: true,
    theme: "system",
    busy: false,
    error: "",
    onClose: () => {},
    onSave: (...args) => saves.push(args),
    onTheme: () => {},
    ...props,
  };
  act(() => render(<ProfileDialog {...all} />, host));
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("token-a");
  saves = [];
  installFetch((url) =>
    url.includes("/social/blocks") ? json(200, []) : json(200, { id: USER.id, display_name: "Тестер", username: "tester", banner_color: null, assets: { avatar: null, banner: null } }),
  );
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  invalidateProfiles();
  vi.unstubAllGlobals();
});

describe("the profile dialog", () => {
  it.each([
    ["a one-letter name", "display_name", " Я ", true],
    ["a two-letter username", "username", "ab", true],
    ["a two-letter name", "display_name", "Ян", false],
  ])("%s: Сохранить disabled = %s", async (_, name, value, disabled) => {
    mount();
    await flush();
    type(name, value);
    expect(saveButton().disabled).toBe(disabled);
  });

  it("hands the trimmed profile and the presence to the workspace", async () => {
    mount();
    await flush();
    type("display_name", "  Новый Тестер ");
    type("bio", "Играю по вечерам");
    act(() => host.querySelector<HTMLButtonElement>('[aria-label="Цвет #7e7cff"]')!.click());
    act(() => host.querySelector<HTMLInputElement>('input[name="mode"][value="dnd"]')!.click());
    type("custom_status", "  релиз  ");
    await act(() => saveButton().form!.requestSubmit());
    expect(saves).toEqual([
      [
        { display_name: "Новый Тестер", username: "tester", avatar_color: "#7e7cff", bio: "Играю по вечерам", favorite_games: "", banner_color: "#6554c0" },
        { mode: "dnd", custom_status: "релиз" },
      ],
    ]);
  });

  it("presence fields follow the server until the user edits them", async () => {
    mount({ presence: { ...ONLINE, mode: "idle" } });
    await flush();
    expect(field("mode").closest("div")!.querySelector<HTMLInputElement>('input[value="idle"]')!.checked).toBe(true);
    mount({ presence: { ...ONLINE, mode: "dnd", custom_status: "в пути" } });
    expect(host.querySelector<HTMLInputElement>('input[value="dnd"]')!.checked).toBe(true);
    expect(field("custom_status").value).toBe("в пути");
    expect(host.textContent).toContain("6/128");

    act(() => host.querySelector<HTMLInputElement>('input[name="mode"][value="invisible"]')!.click());
    mount({ presence: { ...ONLINE, mode: "online", custom_status: "другое" } });
    expect(host.querySelector<HTMLInputElement>('input[value="invisible"]')!.checked).toBe(true);
    expect(field("custom_status").value).toBe("в пути");
    expect(host.textContent).toContain("Другие увидят вас не в сети");
  });

  it.each([
    [false, "Сервер пока не поддерживает статусы."],
    [null, "Получаем статус с сервера…"],
  ])("presence supported = %s: the status fields are off and the save still sends the profile", async (supported, text) => {
    mount({ presenceSupported: supported });
    await flush();
    expect(host.querySelector<HTMLFieldSetElement>("fieldset.zv-profile-presence")!.disabled).toBe(true);
    expect(host.textContent).toContain(text);
    await act(() => saveButton().form!.requestSubmit());
    expect(saves).toHaveLength(1);
  });

  it("while busy nothing closes and nothing saves; the workspace's error is an alert", async () => {
    const onClose = vi.fn();
    mount({ busy: true, error: "Никнейм занят", onClose });
    await flush();
    expect(saveButton().textContent).toBe("Сохраняем…");
    expect(saveButton().disabled).toBe(true);
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    act(() => (host.querySelector(".zv-dialog-backdrop") as HTMLElement).click());
    expect(onClose).not.toHaveBeenCalled();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Никнейм занят");
  });

  it("a chosen picture that is not saved blocks the save with its note", async () => {
    mount();
    await flush();
    const input = host.querySelector<HTMLInputElement>('input[type="file"][aria-label="Файл: аватар"]')!;
    const png = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])], "me.png", { type: "image/png" });
    Object.defineProperty(input, "files", { value: [png], configurable: true });
    act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
    await flush();
    expect(host.textContent).toContain("me.png · 1 КБ · ещё не сохранено");
    expect(host.textContent).toContain(PICTURE_PENDING);
    expect(saveButton().disabled).toBe(true);
    act(() => [...host.querySelectorAll("button")].find((b) => b.textContent === "Отменить выбор")!.click());
    await flush();
    expect(host.textContent).not.toContain(PICTURE_PENDING);
    expect(saveButton().disabled).toBe(false);
  });

  it("a file of another type is refused with its reason", async () => {
    mount();
    await flush();
    const input = host.querySelector<HTMLInputElement>('input[type="file"][aria-label="Файл: баннер"]')!;
    Object.defineProperty(input, "files", { value: [new File(["<svg/>"], "x.svg", { type: "image/svg+xml" })], configurable: true });
    act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
    expect(host.querySelector(".zv-picture-row--banner [role=alert]")?.textContent).toBe("Выберите PNG, JPEG, GIF или WebP");
    expect(host.textContent).not.toContain(PICTURE_PENDING);
  });
});

describe("settings tabs", () => {
  it.each([
    ["ArrowRight", 3, 0],
    ["ArrowLeft", 0, 3],
    ["ArrowRight", 1, 2],
    ["Home", 2, 0],
    ["End", 0, 3],
    ["Enter", 1, null],
  ])("%s from %i of 4 goes to %s", (key, from, to) => {
    expect(tabStep(key, from, 4)).toBe(to);
  });

  it("a field that fails on a hidden page brings that page forward", async () => {
    mount();
    await flush();
    act(() => [...host.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((t) => t.textContent === "Статус")!.click());
    expect(field("display_name").closest<HTMLElement>("[data-tab-page]")!.hidden).toBe(true);
    act(() => {
      const name = field("display_name");
      name.value = "";
      name.dispatchEvent(new Event("invalid", { cancelable: true }));
    });
    expect(field("display_name").closest<HTMLElement>("[data-tab-page]")!.hidden).toBe(false);
    expect(host.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("Профиль");
  });
});

describe("the text prompt", () => {
  it("cuts the text at 80 characters and refuses what trims below the minimum", async () => {
    const submitted: string[] = [];
    act(() =>
      render(
        <TextPrompt
          title="Создать сервер"
          description=""
          placeholder="Название сервера"
          confirmLabel="Создать"
          minLength={2}
          busy={false}
          error=""
          onClose={() => {}}
          onSubmit={(t) => submitted.push(t)}
        />,
        host,
      ),
    );
    const input = host.querySelector<HTMLInputElement>("input")!;
    expect(input.maxLength).toBe(80);
    expect(document.activeElement).toBe(input);
    type("text", "  я  ");
    const confirm = [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Создать")!;
    expect(confirm.disabled).toBe(true);
    await act(() => input.form!.requestSubmit());
    expect(submitted).toEqual([]);
    type("text", "  Лаборатория ");
    await act(() => input.form!.requestSubmit());
    expect(submitted).toEqual(["Лаборатория"]);
  });
});
