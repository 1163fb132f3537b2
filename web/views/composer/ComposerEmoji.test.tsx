import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { Composer } from "./Composer.tsx";

// The Unicode picker is its own chunk and needs a real browser; the community emoji are enough here.
vi.mock("../../media/emoji/NativeEmojiPicker.tsx", () => ({ default: () => null }));

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const USER = "0b8f6c2e-1d2a-4c3b-9e4f-000000000002";
const SPACE = "0b8f6c2e-1d2a-4c3b-9e4f-000000000004";
const ASSET = "0b8f6c2e-1d2a-4c3b-9e4f-000000000005";
const TOKEN = `[e:${SPACE}:${ASSET}:party]`;

let root: HTMLElement;
let value: string;

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  value = "";
  installFetch((url) => {
    if (url.endsWith("/asset-scope")) return json(200, { space_id: SPACE });
    if (url.includes("/assets?kind=emoji")) return json(200, { items: [{ id: ASSET, space_id: SPACE, name: "party" }] });
    return new Response(null, { status: 404 });
  });
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
});

const flush = async () => {
  for (let i = 0; i < 6; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};

/** A parent that re-renders later, as a state update does. */
function mount(maxLength?: number) {
  const draw = () =>
    render(
      <Composer
        scope={{ channelId: CHANNEL }}
        accountId={USER}
        value={value}
        maxLength={maxLength}
        onValue={(v) => {
          value = v;
          setTimeout(() => act(draw), 0);
        }}
        onText={() => {}}
        placeholder="Написать"
      />,
      root,
    );
  act(draw);
}

const input = () => root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Сообщение"]')!;
const button = (label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

async function openPickerAt(text: string, at: number) {
  value = text;
  mount(text.length + 2 * TOKEN.length);
  const field = input();
  field.setSelectionRange(at, at);
  act(() => void field.dispatchEvent(new Event("select")));
  act(() => button("Выбрать эмодзи").click());
  await flush();
}

it("puts community emoji at the remembered caret, two quick picks both landing, within the largest length", async () => {
  await openPickerAt("ab", 1);
  expect(root.querySelector('[role="dialog"][aria-label="Эмодзи"]')).not.toBeNull();
  act(() => {
    button("Эмодзи party").click();
    button("Эмодзи party").click();
  });
  await flush();
  expect(value).toBe(`a${TOKEN}${TOKEN}b`);
  expect(input().selectionStart).toBe(1 + 2 * TOKEN.length);
  // The draft is full: a third pick changes nothing.
  act(() => button("Эмодзи party").click());
  await flush();
  expect(value).toBe(`a${TOKEN}${TOKEN}b`);
});

it("closes the picker on Escape and on a press outside, not on its trigger", async () => {
  await openPickerAt("", 0);
  const dialog = () => root.querySelector('[role="dialog"]');
  act(() => void button("Выбрать эмодзи").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
  expect(dialog()).not.toBeNull();
  act(() => void document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
  expect(dialog()).toBeNull();
  act(() => button("Выбрать эмодзи").click());
  await flush();
  act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(dialog()).toBeNull();
});
