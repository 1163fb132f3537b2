import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { UserRecord } from "../net";
import { resetAccount } from "../net/testKit";
import type { OwnPresence, PresenceMode } from "./presence";
import { PRESENCE_CHANGE_FAILED, UserPanel, userPanelDetail, type UserPanelProps } from "./UserPanel";

const USER: UserRecord = { id: "0b9c2f4e-1111-4a5b-8c6d-000000000001", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const presence = (fields: Partial<OwnPresence> = {}): OwnPresence => ({ status: "online", custom_status: null, last_seen_at: null, mode: null, ...fields });

let host: HTMLElement;
let changes: string[];
let fail: Error | null;

const flush = async () => {
  for (let i = 0; i < 4; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const card = () => host.querySelector('[aria-label="Ваш профиль"]');
const modeButton = (label: string) => [...host.querySelectorAll<HTMLButtonElement>(".zv-own-card-mode")].find((b) => b.textContent?.includes(label))!;

function mount(props: Partial<UserPanelProps> = {}) {
  act(() =>
    render(
      <UserPanel
        user={USER}
        presence={presence({ mode: "idle", custom_status: "обед" })}
        presenceSupported={true}
        socialStatus="open"
        onLogout={() => {}}
        onPresence={async (mode: PresenceMode, text: string) => {
          changes.push(`${mode}:${text}`);
          if (fail) throw fail;
        }}
        {...props}
      />,
      host,
    ),
  );
}

beforeEach(() => {
  resetAccount();
  changes = [];
  fail = null;
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe("the user dock", () => {
  it.each([
    ["connecting", presence({ custom_status: "x" }), "В голосовом · Общий", "Связь восстанавливается…"],
    ["open", presence({ custom_status: "рейд" }), "В голосовом · Общий", "рейд"],
    ["open", presence(), "В голосовом · Общий", "В голосовом · Общий"],
    ["open", presence({ mode: "dnd" }), null, "Не беспокоить"],
  ] as const)("detail with the social socket %s", (status, p, detail, line) => {
    expect(userPanelDetail(p, status, detail)).toBe(line);
  });

  it("the identity toggles the card; a mode keeps the custom status, the form keeps the mode", async () => {
    mount();
    const identity = host.querySelector<HTMLButtonElement>('[aria-label="Открыть карточку профиля"]')!;
    act(() => identity.click());
    expect(card()).not.toBeNull();
    expect(modeButton("Отошёл").getAttribute("aria-pressed")).toBe("true");
    act(() => modeButton("Не беспокоить").click());
    await flush();
    const input = host.querySelector<HTMLInputElement>('input[name="custom_status"]')!;
    expect(input.placeholder).toBe("Что у вас нового?");
    expect(input.maxLength).toBe(128);
    act(() => {
      input.value = "  в дороге ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => input.form!.requestSubmit());
    await flush();
    expect(changes).toEqual(["dnd:обед", "idle:  в дороге "]);
    act(() => identity.click());
    expect(card()).toBeNull();
  });

  it("a failed change shows its text or the fallback; unsupported presence disables the choices", async () => {
    fail = new Error("");
    mount();
    act(() => host.querySelector<HTMLButtonElement>('[aria-label="Открыть карточку профиля"]')!.click());
    act(() => modeButton("В сети").click());
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(PRESENCE_CHANGE_FAILED);

    mount({ presenceSupported: false });
    expect(modeButton("В сети").disabled).toBe(true);
    expect(host.querySelector<HTMLButtonElement>(".zv-own-card-status button")!.disabled).toBe(true);
  });

  it("Escape or a press outside closes the card; Escape gives the focus back", () => {
    mount();
    const identity = host.querySelector<HTMLButtonElement>('[aria-label="Открыть карточку профиля"]')!;
    act(() => identity.click());
    act(() => void document.body.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    expect(card()).toBeNull();
    act(() => identity.click());
    (card()!.querySelector("input") as HTMLInputElement).focus();
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(card()).toBeNull();
    expect(document.activeElement).toBe(identity);
  });
});
