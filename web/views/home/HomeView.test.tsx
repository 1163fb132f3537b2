import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit";
import { fakeOpener } from "../../net/testSockets";
import { TokenStore } from "../../net/tokens";
import { setHidden, setOnline } from "../../shell/testing/fakeHost";
import type { HomeViewProps } from "../../workspace/homeProps";
import { folderKey } from "./folders";
import { HomeView } from "./HomeView";

const ME = { id: "22222222-2222-4222-8222-222222222222", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const uuid = (n: number) => `dddddddd-0000-4000-8000-${String(n).padStart(12, "0")}`;
const person = (n: number, name: string) => ({ id: uuid(n), username: "u" + n, display_name: name, avatar_color: null });
const conversations = [
  { id: uuid(101), user: person(1, "Мира"), is_group: false, participants: [person(1, "Мира")], last_message: { content: "привет" }, unread_count: 0 },
  { id: uuid(102), user: { ...person(2, "Рейд"), id: uuid(102) }, is_group: true, title: "Рейд", participants: [person(1, "Мира"), person(3, "Лев")], last_message: null, unread_count: 0 },
];
const noWatch = () => () => {};
let root: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  setHidden(false);
  setOnline(true);
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  localStorage.removeItem(folderKey(ME.id));
  vi.useRealTimers();
});

async function mount() {
  const opener = fakeOpener();
  const props: HomeViewProps = {
    user: ME,
    incomingCall: null,
    onIncomingCallTaken: () => {},
    socialRefresh: 0,
    unreadSignal: null,
    socialStatus: "open",
    target: null,
    onOpenConversation: () => {},
    presence: new Map(),
    onPresence: () => {},
    side: null,
    savedShown: false,
    onQuickSwitch: null,
    startCall: null,
  };
  const controllerOptions = {
    api: {
      socialOverview: async () => ({ friends: [], incoming: [], outgoing: [], conversations: structuredClone(conversations) as never }),
      directPage: async () => ({ messages: [], received: 0 }),
      markDirectRead: async () => ({ unread_count: 0 }),
      createConversation: async () => ({ id: uuid(1) }),
    },
    openSocket: () => opener.opener,
    socketEnv: { watch: noWatch },
    readEnv: { watch: noWatch },
    watch: noWatch,
  };
  act(() => render(<HomeView {...props} controllerOptions={controllerOptions} />, root));
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
}

const rows = () => [...root.querySelectorAll(".dm-list .dm-row")].map((r) => r.getAttribute("aria-label"));
const chip = (label: string) => [...root.querySelectorAll<HTMLElement>(".dm-chip")].find((c) => c.textContent === label || c.getAttribute("aria-label") === label)!;
const button = (text: string) => [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
const type = (input: HTMLInputElement, value: string) => act(() => {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
});

it("filters by the built-in chips and shows their empty texts", async () => {
  await mount();
  expect(rows()).toEqual(["Диалог с Мира", "Группа Рейд"]);
  act(() => chip("Группы").click());
  expect(rows()).toEqual(["Группа Рейд"]);
  act(() => chip("Новые").click());
  expect(rows()).toEqual([]);
  expect(root.textContent).toContain("Всё прочитано");
});

it("saves a folder on this device, refuses a built-in name, and deletes only the folder on the second press", async () => {
  await mount();
  act(() => chip("Новая папка").click());
  const name = root.querySelector<HTMLInputElement>('input[placeholder="Например, Игры"]')!;
  type(name, "все");
  expect(root.textContent).toContain("Выберите другое название");
  expect(button("Сохранить").disabled).toBe(true);
  type(name, "Игры");
  act(() => root.querySelectorAll<HTMLInputElement>('.dm-folder-member input[type="checkbox"]')[1].click());
  act(() => button("Сохранить").click());
  expect(JSON.parse(localStorage.getItem(folderKey(ME.id))!)).toEqual({ Игры: [uuid(102)] });
  expect(chip("Игры").getAttribute("aria-pressed")).toBe("true");
  expect(rows()).toEqual(["Группа Рейд"]);

  act(() => chip("Изменить папку").click());
  act(() => button("Удалить").click());
  expect(localStorage.getItem(folderKey(ME.id))).not.toBeNull();
  act(() => button("Удалить только папку?").click());
  expect(JSON.parse(localStorage.getItem(folderKey(ME.id))!)).toEqual({});
  expect(rows()).toEqual(["Диалог с Мира", "Группа Рейд"]);
});
