import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost.ts";
import { DesktopPushController, type BindingHandle, type BindingRequest } from "./controller.ts";
import { DesktopPushSettings } from "./DesktopPushSettings.tsx";
import type { PushPreferences } from "./preferences.ts";
import type { DesktopPushSnapshot } from "./store.ts";
import { DESKTOP_FIRST_HINT, EXPLANATION, RECONNECT, RESUME, SECTION_LABEL, TURN_OFF, TURN_ON, WAIT } from "./texts.ts";
import { useDesktopPushBinding } from "./useDesktopPushBinding.ts";

let host: FakeHost | null = null;
let root: HTMLElement;

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  host?.uninstall();
  host = null;
});

describe("the settings section", () => {
  const READY: Partial<DesktopPushSnapshot> = { supported: true, configured: true };

  function mount(state: Partial<DesktopPushSnapshot>, desktopEnabled = true, live = true) {
    host = installFakeHost(() => null);
    const controller = new DesktopPushController();
    vi.spyOn(controller, "hasLiveContext").mockReturnValue(live);
    controller.store.set(state);
    act(() => render(<DesktopPushSettings desktopEnabled={desktopEnabled} controller={controller} />, root));
    const buttons = () => [...root.querySelectorAll("button")].map((b) => [b.textContent, b.disabled]);
    return { controller, buttons };
  }

  it("is left out without this shell", () => {
    act(() => render(<DesktopPushSettings desktopEnabled controller={new DesktopPushController()} />, root));
    expect(root.innerHTML).toBe("");
  });

  it("shows its heading, the notice as a status line and the explanation", () => {
    mount({ ...READY, notice: "Фоновые уведомления выключены." });
    const section = root.querySelector("section")!;
    expect(section.getAttribute("aria-label")).toBe(SECTION_LABEL);
    expect(section.querySelector("h3")!.textContent).toBe("Сообщения и звонки при закрытом окне");
    expect(section.querySelector('[role="status"]')!.textContent).toBe("Фоновые уведомления выключены.");
    expect(section.textContent).toContain(EXPLANATION);
    expect(section.textContent).not.toContain(DESKTOP_FIRST_HINT);
    expect(section.querySelector(".channel-quiet-button")!.textContent).toBe(TURN_ON);
  });

  it.each([
    ["off", READY, true, [[TURN_ON, false], [RECONNECT, false]]],
    ["off, not supported", { configured: true }, true, [[TURN_ON, true], [RECONNECT, false]]],
    ["off, server not set up", { supported: true }, true, [[TURN_ON, true], [RECONNECT, false]]],
    ["off, desktop notifications off", READY, false, [[TURN_ON, true], [RECONNECT, false]]],
    ["on", { ...READY, enabled: true }, true, [[TURN_OFF, false], [RECONNECT, false]]],
    // Turning off never waits for the server or the preference.
    ["on, desktop notifications off", { enabled: true }, false, [[TURN_OFF, false], [RECONNECT, false]]],
    ["stopped receiver", { ...READY, enabled: true, needsResume: true }, true, [[RESUME, false], [TURN_OFF, false], [RECONNECT, false]]],
    ["stopped receiver, server not set up", { enabled: true, needsResume: true }, true, [[RESUME, true], [TURN_OFF, false], [RECONNECT, false]]],
    ["busy", { ...READY, busy: true }, true, [[WAIT, true], [RECONNECT, true]]],
  ] as [string, Partial<DesktopPushSnapshot>, boolean, [string, boolean][]][])("%s", (_name, state, desktop, expected) => {
    const { buttons } = mount(state, desktop);
    expect(buttons()).toEqual(expected);
    expect(root.textContent!.includes(DESKTOP_FIRST_HINT)).toBe(!desktop);
  });

  it("refreshing needs a live context", () => {
    const { buttons } = mount(READY, true, false);
    expect(buttons()).toEqual([[TURN_ON, false], [RECONNECT, true]]);
  });

  it("acts through the controller and follows its store", () => {
    const { controller, buttons } = mount({ ...READY, enabled: true, needsResume: true });
    const setEnabled = vi.spyOn(controller, "setEnabled").mockResolvedValue();
    const refresh = vi.spyOn(controller, "refreshNow").mockImplementation(() => {});
    const [main, off, reconnect] = root.querySelectorAll("button");
    act(() => main.click());
    expect(setEnabled).toHaveBeenLastCalledWith(true);
    act(() => off.click());
    expect(setEnabled).toHaveBeenLastCalledWith(false);
    act(() => reconnect.click());
    expect(refresh).toHaveBeenCalledOnce();

    act(() => controller.store.set({ needsResume: false, notice: "Фоновый получатель подключён. Содержимое переписки в push не передаётся." }));
    expect(buttons()).toEqual([[TURN_OFF, false], [RECONNECT, false]]);
    act(() => (root.querySelector(".channel-quiet-button") as HTMLButtonElement).click());
    expect(setEnabled).toHaveBeenLastCalledWith(false);
  });
});

describe("the binding hook", () => {
  const USER = "5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f";
  const OTHER = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

  function fakeController() {
    const requests: BindingRequest[] = [];
    const handles: (BindingHandle & { setPreferences: ReturnType<typeof vi.fn>; dispose: ReturnType<typeof vi.fn> })[] = [];
    const controller = {
      bind: (request: BindingRequest) => {
        requests.push(request);
        const handle = { setPreferences: vi.fn(), dispose: vi.fn() };
        handles.push(handle);
        return handle;
      },
    } as unknown as DesktopPushController;
    return { controller, requests, handles };
  }

  function Probe(props: { user: string | null; preferences: PushPreferences; navigate: (t: unknown) => void; controller: DesktopPushController }) {
    useDesktopPushBinding(props.user, props.preferences, props.navigate, props.controller);
    return null;
  }

  it("binds the user, passes preference changes on, and ends with the user", () => {
    const { controller, requests, handles } = fakeController();
    const first = vi.fn();
    const later = vi.fn();
    const show = (user: string | null, preferences: PushPreferences, navigate = first) =>
      act(() => render(<Probe user={user} preferences={preferences} navigate={navigate} controller={controller} />, root));

    show(USER, { desktop: true, scopes: {} });
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ user: USER, preferences: { desktop: true, scopes: {} } });

    // A new object with the same content is no change; a new level is.
    show(USER, { desktop: true, scopes: {} }, later);
    expect(handles[0].setPreferences).not.toHaveBeenCalled();
    show(USER, { desktop: true, scopes: { [`space:${OTHER}`]: "muted" } }, later);
    expect(handles[0].setPreferences).toHaveBeenCalledWith({ desktop: true, scopes: { [`space:${OTHER}`]: "muted" } });

    // The latest navigation callback opens targets.
    requests[0].navigate({ conversationId: OTHER, messageId: null });
    expect(later).toHaveBeenCalledOnce();
    expect(first).not.toHaveBeenCalled();

    show(OTHER, { desktop: true, scopes: {} });
    expect(handles[0].dispose).toHaveBeenCalledOnce();
    expect(requests.map((r) => r.user)).toEqual([USER, OTHER]);

    show(null, { desktop: true, scopes: {} });
    expect(handles[1].dispose).toHaveBeenCalledOnce();
    expect(requests).toHaveLength(2);
  });
});
