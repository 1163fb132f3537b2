import { describe, expect, it } from "vitest";
import { buildMeetupIcs, escapeIcsText, foldIcsLine, ICS_REFUSED, icsTime } from "./ics";
import type { Meetup } from "./records";

const MEETUP: Meetup = {
  id: "4F9A0C96-7DC0-4B6E-9A5F-BCAD9E8B7A6F",
  title: "Рейд, вечер; сбор",
  game: "WoW",
  description: "Сбор в 21:00\r\nВзять зелья\\бафы",
  starts_at: "2026-12-20T21:00:00+03:00",
  duration_minutes: 90,
  capacity: 0,
  cancelled: false,
  attendance: [],
};
const NOW = Date.parse("2026-12-19T12:34:56.789Z");
const octets = (s: string) => new TextEncoder().encode(s).length;

describe("buildMeetupIcs", () => {
  it("writes the golden file: UTC basic times, escaped texts, CR LF after every line", () => {
    expect(buildMeetupIcs(MEETUP, NOW)).toEqual({
      text: [
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//Zanvo//Gaming//RU",
        "BEGIN:VEVENT",
        "UID:4f9a0c96-7dc0-4b6e-9a5f-bcad9e8b7a6f@events.zanvo.example",
        "DTSTAMP:20261219T123456Z",
        "DTSTART:20261220T180000Z",
        "DTEND:20261220T193000Z",
        "SUMMARY:Рейд\\, вечер\\; сбор",
        "DESCRIPTION:WoW\\nСбор в 21:00\\nВзять зелья\\\\бафы",
        "END:VEVENT",
        "END:VCALENDAR",
        "",
      ].join("\r\n"),
    });
  });

  it.each([
    ["game only", { game: "Дота", description: "" }, "DESCRIPTION:Дота"],
    ["description only", { game: "", description: "две\nстроки" }, "DESCRIPTION:две\\nстроки"],
    ["neither", { game: "", description: "" }, "DESCRIPTION:"],
  ])("leaves empty parts of the description out: %s", (_name, change, line) => {
    const built = buildMeetupIcs({ ...MEETUP, ...change }, NOW);
    expect("text" in built && built.text.split("\r\n")).toContain(line);
  });

  it.each([
    ["an id that is no UUID", { id: "x@evil\r\nATTACH:http://a" }],
    ["a duration of 0", { duration_minutes: 0 }],
    ["a duration over a day", { duration_minutes: 1441 }],
    ["a fractional duration", { duration_minutes: 1.5 }],
    ["a start that is no time", { starts_at: "скоро" }],
    ["an end past the year 9999", { starts_at: "9999-12-31T23:00:00Z", duration_minutes: 120 }],
    ["a lone surrogate in the title", { title: "Рейд \ud83d" }],
    ["a lone surrogate in the description", { description: "\udc00" }],
  ])("refuses %s and writes nothing", (_name, change) => {
    expect(buildMeetupIcs({ ...MEETUP, ...change } as Meetup, NOW)).toEqual({ error: ICS_REFUSED });
  });

  it("refuses a UID domain that is not a host name", () => {
    expect(buildMeetupIcs(MEETUP, NOW, "evil\r\nX:1")).toEqual({ error: ICS_REFUSED });
  });

  it("folds long multi-byte lines at 75 octets, and unfolding gives the text back", () => {
    const title = "Ночной рейд 🐉 ".repeat(12);
    const built = buildMeetupIcs({ ...MEETUP, title }, NOW);
    if (!("text" in built)) throw new Error("refused");
    const lines = built.text.split("\r\n");
    expect(Math.max(...lines.map(octets))).toBeLessThanOrEqual(75);
    // Every piece is whole UTF-8: no replacement characters after a round trip.
    for (const line of lines) expect(new TextDecoder("utf-8", { fatal: true }).decode(new TextEncoder().encode(line))).toBe(line);
    expect(built.text.replace(/\r\n /g, "")).toContain("SUMMARY:" + title + "\r\n");
  });
});

describe("escapeIcsText", () => {
  it.each([
    ["a,b;c", "a\\,b\\;c"],
    ["back\\slash", "back\\\\slash"],
    ["one\r\ntwo\rthree\nfour", "one\\ntwo\\nthree\\nfour"],
    ["tab\tstays", "tab\tstays"],
    ["bell\u0007 nul\u0000 del\u007f c1\u0085 gone", "bell nul del c1 gone"],
    ["\\n is text", "\\\\n is text"],
  ])("%j is written %j", (input, output) => {
    expect(escapeIcsText(input)).toBe(output);
  });
});

describe("foldIcsLine", () => {
  it.each([
    ["ASCII", "SUMMARY:" + "a".repeat(70), ["SUMMARY:" + "a".repeat(67), " aaa"]],
    ["two-byte letters", "SUMMARY:" + "ж".repeat(40), ["SUMMARY:" + "ж".repeat(33), " " + "ж".repeat(7)]],
    ["an emoji on the edge", "SUMMARY:" + "a".repeat(65) + "🐉🐉", ["SUMMARY:" + "a".repeat(65), " 🐉🐉"]],
    ["exactly 75 octets", "X:" + "a".repeat(73), ["X:" + "a".repeat(73)]],
  ])("%s", (_name, line, pieces) => {
    expect(foldIcsLine(line)).toBe(pieces.join("\r\n"));
  });
});

describe("icsTime", () => {
  it.each([
    [Date.parse("2026-01-02T03:04:05.678Z"), "20260102T030405Z"],
    [Date.parse("0001-01-01T00:00:00Z"), "00010101T000000Z"],
    [Date.parse("+010000-01-01T00:00:00Z"), null],
    [Number.NaN, null],
  ])("%s -> %s", (ms, text) => {
    expect(icsTime(ms)).toBe(text);
  });
});
