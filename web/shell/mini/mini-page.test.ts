import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { Window as DomWindow } from "happy-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { miniTexts, startMiniPage, type CallRecord } from "./mini-page.ts";

const page = readFileSync(resolve(__dirname, "../../public/mini.html"), "utf8");
const body = page.slice(page.indexOf("<body>") + 6, page.indexOf("</body>"));

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const call = (over: Partial<CallRecord> = {}): CallRecord => ({
  name: "Общий голосовой",
  muted: false,
  speaking: "",
  count: 3,
  ...over,
});

const flush = () => new Promise((r) => setTimeout(r, 0));

// A window of its own per test, so listeners of earlier pages never fire.
let window: Window;
let document: Document;
const nameLine = () => document.querySelector("#restore strong")!.textContent;
const activityLine = () => document.querySelector("p")!.textContent;
const mute = () => document.getElementById("mute")!;
const refreshEvent = () => {
  const { Event } = window as unknown as typeof globalThis;
  window.dispatchEvent(new Event("zv:refresh"));
};

beforeEach(() => {
  window = new DomWindow() as unknown as Window;
  document = window.document;
  document.body.innerHTML = body;
});

describe("texts of the two layouts", () => {
  it.each([
    ["mini, nobody speaks", call(), false, "Общий голосовой", "В звонке · 3", "Выключить микрофон", "false"],
    ["mini, muted, two speak", call({ muted: true, speaking: "Аня, Борис" }), false, "Общий голосовой", "Аня, Борис", "Включить микрофон", "true"],
    ["overlay, muted, nobody speaks", call({ muted: true }), true, "Zanvo · микрофон выкл.", "В голосе · 3", null, null],
    ["overlay, someone speaks", call({ speaking: "Аня" }), true, "В эфире", "Аня", null, null],
  ])("%s", (_n, record, overlay, name, activity, label, pressed) => {
    const texts = miniTexts(record, overlay);
    expect(texts.name).toBe(name);
    expect(texts.activity).toBe(activity);
    expect(texts.mute?.label ?? null).toBe(label);
    expect(texts.mute?.pressed ?? null).toBe(pressed);
  });
});

describe("the page", () => {
  it("reads the call on load and shows it", async () => {
    const invoke = vi.fn().mockResolvedValue(call({ muted: true }));
    startMiniPage(document, window, invoke);
    await flush();
    expect(invoke).toHaveBeenCalledWith("mini_action", { action: "read" });
    expect(nameLine()).toBe("Общий голосовой");
    expect(activityLine()).toBe("В звонке · 3");
    expect(mute().textContent).toBe("Включить микрофон");
    expect(mute().getAttribute("aria-pressed")).toBe("true");
    expect(document.body.className).toBe("");
  });

  it("shows only the answer of the latest of two quick refreshes", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const invoke = vi.fn(() => answers[n++].promise);
    startMiniPage(document, window, invoke);
    answers[0].resolve(call({ name: "Первый" }));
    await flush();
    refreshEvent();
    refreshEvent();
    answers[2].resolve(call({ name: "Третий" }));
    await flush();
    answers[1].resolve(call({ name: "Второй" }));
    await flush();
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(nameLine()).toBe("Третий");
  });

  it.each([
    ["a failed read", () => Promise.reject("Call unavailable")],
    ["no call", () => Promise.resolve(null)],
    ["a malformed record", () => Promise.resolve({ name: "x", muted: "no", speaking: "", count: 1 })],
  ])("keeps the static texts after %s", async (_n, answer) => {
    startMiniPage(document, window, vi.fn(answer));
    await flush();
    expect(nameLine()).toBe("Звонок");
    expect(activityLine()).toBe("");
    expect(mute().textContent).toBe("Микрофон");
  });

  it("uses the overlay layout in the game window", async () => {
    window.zvGame = true;
    startMiniPage(document, window, vi.fn().mockResolvedValue(call({ muted: true })));
    await flush();
    expect(document.body.className).toBe("game");
    expect(nameLine()).toBe("Zanvo · микрофон выкл.");
    expect(activityLine()).toBe("В голосе · 3");
    expect(mute().textContent).toBe("Микрофон");
  });

  it("sends each button's identifier as its action and swallows failures", async () => {
    const invoke = vi.fn((_cmd: string, args?: Record<string, unknown>) =>
      args?.action === "read" ? Promise.resolve(call()) : Promise.reject("Mini window only"),
    );
    startMiniPage(document, window, invoke);
    for (const id of ["restore", "mute", "hangup"]) document.getElementById(id)!.click();
    await flush();
    expect(invoke.mock.calls.map((c) => c[1])).toEqual([
      { action: "read" },
      { action: "restore" },
      { action: "mute" },
      { action: "hangup" },
    ]);
  });

  it("does nothing without a host", async () => {
    expect(() => startMiniPage(document, window, null)).not.toThrow();
    document.getElementById("mute")!.click();
    await flush();
    expect(nameLine()).toBe("Звонок");
  });
});
