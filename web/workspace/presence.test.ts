import { describe, expect, it } from "vitest";
import { lastSeenText, presenceLine, presenceRequest, readOwnPresence, readPresence, readPresenceMap, statusLine, effectiveMode } from "./presence";

const NOW = Date.parse("2026-12-19T12:00:00Z");
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe("reading presence", () => {
  it.each([
    ["an unknown status", { status: "busy" }, { status: "unknown", custom_status: null, last_seen_at: null }],
    ["not an object", "online", { status: "unknown", custom_status: null, last_seen_at: null }],
    ["a blank custom status", { status: "online", custom_status: "   ", game: " " }, { status: "online", custom_status: null, last_seen_at: null, game: null }],
    ["a long custom status", { status: "idle", custom_status: "ж".repeat(200) }, { status: "idle", custom_status: "ж".repeat(128), last_seen_at: null, game: null }],
    ["an invisible player", { status: "invisible", game: "Factorio" }, { status: "invisible", custom_status: null, last_seen_at: null }],
    ["an offline player", { status: "offline", game: "Factorio", last_seen_at: " 2026-12-19T11:00:00Z " }, { status: "offline", custom_status: null, last_seen_at: "2026-12-19T11:00:00Z" }],
    ["a long game", { status: "dnd", game: "g".repeat(90) }, { status: "dnd", custom_status: null, last_seen_at: null, game: "g".repeat(80) }],
  ])("%s", (_, value, expected) => {
    expect(readPresence(value)).toEqual(expected);
  });

  it("reads the own mode, and the effective mode falls back to the status, then online", () => {
    expect(effectiveMode(readOwnPresence({ status: "online", mode: "dnd" }))).toBe("dnd");
    expect(effectiveMode(readOwnPresence({ status: "idle", mode: "away" }))).toBe("idle");
    expect(effectiveMode(readOwnPresence({ status: "offline" }))).toBe("online");
  });

  it("reads a map from entries (nested or flat, bad ones skipped) or from an object by id", () => {
    const list = readPresenceMap([{ user_id: "a", presence: { status: "idle" } }, { user_id: "b", status: "dnd" }, { status: "online" }, null, { user_id: 7 }]);
    expect([...list].map(([id, p]) => [id, p.status])).toEqual([
      ["a", "idle"],
      ["b", "dnd"],
    ]);
    expect(readPresenceMap({ c: { status: "online" } }).get("c")?.status).toBe("online");
    expect(readPresenceMap("nonsense").size).toBe(0);
  });
});

describe("last-seen texts", () => {
  it.each([
    [undefined, null],
    ["not a time", null],
    [ago(-30), "Был(а) только что"],
    [ago(59), "Был(а) только что"],
    [ago(90), "Был(а) 2 минуты назад"],
    [ago(3_599), "Был(а) 60 минут назад"],
    [ago(3 * 3_600), "Был(а) 3 часа назад"],
    [ago(30 * 3_600), "Был(а) вчера"],
    [ago(3 * 86_400), "Был(а) 3 дня назад"],
    ["2026-11-02T10:00:00Z", "Был(а) 2 нояб."],
  ])("%s -> %s", (at, expected) => {
    expect(lastSeenText(at, NOW)).toBe(expected);
  });
});

describe("status and presence lines", () => {
  it.each([
    ["custom status first", { status: "online", custom_status: "Рейд в 21:00" }, "Рейд в 21:00", "В сети · Рейд в 21:00"],
    ["the label alone", { status: "dnd" }, "Не беспокоить", "Не беспокоить"],
    ["an unknown status", { status: "busy" }, "Статус неизвестен", "Статус неизвестен"],
    ["last seen of an offline user", { status: "offline", last_seen_at: ago(90) }, "Был(а) 2 минуты назад", "Не в сети · Был(а) 2 минуты назад"],
    ["an unreadable last seen", { status: "offline", last_seen_at: "вчера" }, "Не в сети", "Не в сети"],
    ["no last seen while online", { status: "idle", last_seen_at: ago(90) }, "Отошёл", "Отошёл"],
  ])("%s", (_, value, status, line) => {
    const presence = readPresence(value);
    expect(statusLine(presence, NOW)).toBe(status);
    expect(presenceLine(presence, NOW)).toBe(line);
  });

  it("trims the custom status of a presence change and sends null for blanks", () => {
    expect(presenceRequest("idle", "  на обеде ")).toEqual({ mode: "idle", custom_status: "на обеде" });
    expect(presenceRequest("online", "   ")).toEqual({ mode: "online", custom_status: null });
  });
});
