// The pearl's count and the inbox shortcut, outside a call.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserRecord } from "../../net";
import { Island } from "./Island";

const USER: UserRecord = { id: "66666666-6666-4666-8666-666666666666", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
let root: HTMLElement;

beforeEach(() => {
  // The transfer reads the account's offer on mount: none here.
  vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
  localStorage.clear();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  localStorage.clear();
  vi.unstubAllGlobals();
});

function mount(unread: number, inbox = vi.fn()) {
  act(() => render(<Island user={USER} unread={unread} inbox={inbox} resume={async () => {}} />, root));
  return inbox;
}

const inboxEvent = (account: string, counts: Record<string, number>) =>
  act(() => void window.dispatchEvent(new CustomEvent("zv:inbox", { detail: { account, counts } })));
const count = () => root.querySelector(".zv-island-count")?.textContent ?? null;
const open = () => act(() => (root.querySelector('button[aria-label="Zanvo Island"]') as HTMLButtonElement).click());
const inboxButton = () => root.querySelector(".zv-island-inbox") as HTMLButtonElement;

describe("island pearl and inbox", () => {
  it.each([
    [0, {}, null],
    [3, {}, "3"],
    [3, { c1: 2, c2: 0, c3: 7 }, "5"],
    [99, { c1: 1 }, "99+"],
  ])("channel unread %i with conversations %j shows %s", (unread, counts, shown) => {
    mount(unread);
    inboxEvent(USER.id, counts);
    inboxEvent("someone-else", { x: 5, y: 5 });
    expect(count()).toBe(shown);
  });

  it("opens the first conversation with unread messages, else hands over to the workspace", () => {
    const inbox = mount(0);
    open();
    expect(inboxButton().textContent?.trim()).toBe("Настройки уведомлений");
    act(() => inboxButton().click());
    expect(inbox).toHaveBeenLastCalledWith(null);
    inboxEvent(USER.id, { c1: 0, c2: 4 });
    expect(inboxButton().textContent?.trim()).toBe("Непрочитанных · 1");
    act(() => inboxButton().click());
    expect(inbox).toHaveBeenLastCalledWith("c2");
  });

  it("is hidden by its setting and comes back with it", () => {
    localStorage.setItem("zv.island", "0");
    mount(1);
    expect(root.querySelector(".zv-island")).toBeNull();
    act(() => {
      localStorage.setItem("zv.island", "1");
      window.dispatchEvent(new Event("zv:studio"));
    });
    expect(root.querySelector(".zv-island")).not.toBeNull();
  });
});
