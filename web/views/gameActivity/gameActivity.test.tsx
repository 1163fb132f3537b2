import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GameActivitySettings } from "./GameActivitySettings";
import { GAME_REPORT_INTERVAL_MS, GameReportSchedule } from "./reporter";
import { GAME_SETTINGS_EVENT, gameSettingsKey, parseGameSettings, readGameSettings, writeGameSettings } from "./settings";

const USER = "7a1d3f20-0000-4000-8000-0000000000aa";

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe("game settings record", () => {
  it.each([
    [null, { enabled: false, automatic: false, manual: "" }],
    ["{not json", { enabled: false, automatic: false, manual: "" }],
    ["[true]", { enabled: false, automatic: false, manual: "" }],
    ['"on"', { enabled: false, automatic: false, manual: "" }],
    ['{"enabled":true,"automatic":true,"manual":"Factorio"}', { enabled: true, automatic: true, manual: "Factorio" }],
    ['{"enabled":"true","automatic":1,"manual":42}', { enabled: false, automatic: false, manual: "" }],
    [JSON.stringify({ enabled: true, manual: "я".repeat(100) }), { enabled: true, automatic: false, manual: "я".repeat(80) }],
    [JSON.stringify({ enabled: true, manual: "a".repeat(79) + "😀😀" }), { enabled: true, automatic: false, manual: "a".repeat(79) + "😀" }],
  ])("%s reads as %j", (raw, expected) => {
    expect(parseGameSettings(raw)).toEqual(expected);
  });

  it("is kept per user and each write tells the reporter", () => {
    const heard = vi.fn();
    window.addEventListener(GAME_SETTINGS_EVENT, heard);
    try {
      expect(writeGameSettings(USER, { enabled: true, automatic: false, manual: "x".repeat(100) })).toBe(true);
      expect(JSON.parse(localStorage.getItem(gameSettingsKey(USER))!)).toEqual({ enabled: true, automatic: false, manual: "x".repeat(80) });
      expect(readGameSettings("someone-else").enabled).toBe(false);
      expect(heard).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener(GAME_SETTINGS_EVENT, heard);
    }
  });
});

describe("game report schedule", () => {
  let token: string | null;
  let sent: string[];
  let pending: Array<() => void>;
  const schedule = (hold = false) =>
    new GameReportSchedule({
      userId: USER,
      readToken: () => token,
      send: (game) => {
        sent.push(game);
        return hold ? new Promise<void>((r) => pending.push(r)) : Promise.resolve();
      },
    });
  const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

  beforeEach(() => {
    vi.useFakeTimers();
    token = "tok-a";
    sent = [];
    pending = [];
  });

  it("reports at start and every 30 s: the typed name when shown, else an empty text", async () => {
    writeGameSettings(USER, { enabled: true, automatic: true, manual: "Factorio" });
    const s = schedule();
    s.start();
    await settle();
    expect(sent).toEqual(["Factorio"]);
    await vi.advanceTimersByTimeAsync(GAME_REPORT_INTERVAL_MS - 1);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(["Factorio", "Factorio"]);
    writeGameSettings(USER, { enabled: false, automatic: false, manual: "Factorio" });
    await settle();
    expect(sent).toEqual(["Factorio", "Factorio", ""]);
    s.stop();
    expect(sent.at(-1)).toBe("");
    await vi.advanceTimersByTimeAsync(GAME_REPORT_INTERVAL_MS * 3);
    expect(sent).toHaveLength(4);
  });

  it("two changes during one running report lead to exactly one more report", async () => {
    const s = schedule(true);
    s.start();
    await settle();
    expect(sent).toEqual([""]);
    writeGameSettings(USER, { enabled: true, automatic: false, manual: "Dota 2" });
    writeGameSettings(USER, { enabled: true, automatic: false, manual: "Doom" });
    // The timer's tick while a report runs is dropped too.
    await vi.advanceTimersByTimeAsync(GAME_REPORT_INTERVAL_MS);
    expect(sent).toHaveLength(1);
    pending.shift()!();
    await settle();
    expect(sent).toEqual(["", "Doom"]);
    pending.shift()!();
    await settle();
    expect(sent).toHaveLength(2);
    s.stop();
  });

  it("after a sign-out nothing more is sent, not even the clearing report", async () => {
    writeGameSettings(USER, { enabled: true, automatic: false, manual: "Factorio" });
    const s = schedule();
    s.start();
    await settle();
    token = "tok-b";
    await vi.advanceTimersByTimeAsync(GAME_REPORT_INTERVAL_MS);
    window.dispatchEvent(new CustomEvent(GAME_SETTINGS_EVENT));
    await settle();
    s.stop();
    expect(sent).toEqual(["Factorio"]);
  });

  it("a failing request is ignored and the next report still runs", async () => {
    let fail = true;
    const s = new GameReportSchedule({
      userId: USER,
      readToken: () => token,
      send: (game) => {
        sent.push(game);
        return fail ? Promise.reject(new Error("down")) : Promise.resolve();
      },
    });
    s.start();
    await settle();
    fail = false;
    await vi.advanceTimersByTimeAsync(GAME_REPORT_INTERVAL_MS);
    expect(sent).toEqual(["", ""]);
    s.stop();
  });
});

describe("game activity settings view", () => {
  let host: HTMLElement;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.append(host);
  });
  afterEach(() => {
    act(() => render(null, host));
    host.remove();
  });

  it("stores each change whole; the typed field is enabled only while shown and no detector box here", () => {
    act(() => render(<GameActivitySettings userId={USER} />, host));
    expect(host.textContent).toContain("Игровая активность");
    expect(host.textContent).not.toContain("Определять известные игры");
    const [check] = host.querySelectorAll<HTMLInputElement>('input[type="checkbox"]');
    const field = host.querySelector<HTMLInputElement>('input[name="game_manual"]')!;
    expect(check.checked).toBe(false);
    expect(field.disabled).toBe(true);
    expect(field.placeholder).toBe("Например: Baldur’s Gate 3");
    act(() => check.click());
    expect(field.disabled).toBe(false);
    act(() => {
      field.value = "Stardew Valley";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(readGameSettings(USER)).toEqual({ enabled: true, automatic: false, manual: "Stardew Valley" });
  });
});
