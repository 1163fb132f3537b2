import { describe, expect, it } from "vitest";
import {
  HORIZON_MS,
  HORIZON_TEXT,
  localTimeText,
  normalizeTimestamp,
  requireScheduleHorizon,
  resolveLocalTime,
  scheduleLabel,
  TIME_INVALID,
} from "./time.ts";

describe("timestamp grammar", () => {
  it.each([
    ["2027-01-02T03:04:05Z", "2027-01-02T03:04:05.000Z"],
    ["2027-01-02T03:04:05.1Z", "2027-01-02T03:04:05.100Z"],
    ["2027-01-02T03:04:05.123456Z", "2027-01-02T03:04:05.123Z"],
    ["2027-01-02T03:04:05+03:00", "2027-01-02T00:04:05.000Z"],
    ["2027-01-01T01:00:00+23:59", "2026-12-31T01:01:00.000Z"],
    ["2027-01-02T23:30:00-02:30", "2027-01-03T02:00:00.000Z"],
    ["2028-02-29T12:00:00Z", "2028-02-29T12:00:00.000Z"],
    ["0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"],
    ["9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000Z"],
  ])("%s -> %s", (text, normalized) => {
    expect(normalizeTimestamp(text)).toBe(normalized);
  });

  it.each([
    "2027-02-29T12:00:00Z", // no such day
    "2027-04-31T12:00:00Z",
    "2027-13-01T12:00:00Z",
    "2027-00-01T12:00:00Z",
    "0000-01-01T00:00:00Z",
    "2027-01-02T24:00:00Z",
    "2027-01-02T12:60:00Z",
    "2027-01-02T12:00:60Z",
    "2027-01-02T12:00:00.1234567Z", // seven fraction digits
    "2027-01-02T12:00:00.Z",
    "2027-01-02T12:00:00+24:00",
    "2027-01-02T12:00:00+03:60",
    "2027-01-02T12:00:00+0300",
    "2027-01-02T12:00:00", // no zone
    "2027-01-02T12:00Z", // no seconds
    "2027-01-02 12:00:00Z",
    "2027-01-02t12:00:00z",
    "27-01-02T12:00:00Z",
    "+2027-01-02T12:00:00Z",
    "9999-12-31T23:59:59-00:01", // past year 9999 in UTC
    " 2027-01-02T12:00:00Z",
  ])("refuses %s", (text) => {
    expect(normalizeTimestamp(text)).toBeNull();
  });

  it("refuses what is not a text", () => {
    expect([null, 1, {}, undefined].map(normalizeTimestamp)).toEqual([null, null, null, null]);
  });
});

const times = (zone: string, local: string) => resolveLocalTime(local, zone).map((c) => [c.dueAt, c.offsetMinutes, c.label]);

describe("resolveLocalTime across clock changes", () => {
  it.each([
    // Berlin: clocks move forward at 02:00 in March and back at 03:00 in October.
    ["Europe/Berlin", "2027-03-28T02:30", []],
    ["Europe/Berlin", "2027-03-28T01:59", [["2027-03-28T00:59:00.000Z", 60, "2027-03-28 01:59 · Europe/Berlin · UTC+01:00"]]],
    ["Europe/Berlin", "2027-03-28T03:00", [["2027-03-28T01:00:00.000Z", 120, "2027-03-28 03:00 · Europe/Berlin · UTC+02:00"]]],
    [
      "Europe/Berlin",
      "2027-10-31T02:30",
      [
        ["2027-10-31T00:30:00.000Z", 120, "2027-10-31 02:30 · Europe/Berlin · UTC+02:00"],
        ["2027-10-31T01:30:00.000Z", 60, "2027-10-31 02:30 · Europe/Berlin · UTC+01:00"],
      ],
    ],
    // Moscow keeps one offset all year now; its last changes still resolve.
    ["Europe/Moscow", "2027-03-28T02:30", [["2027-03-27T23:30:00.000Z", 180, "2027-03-28 02:30 · Europe/Moscow · UTC+03:00"]]],
    ["Europe/Moscow", "2027-10-31T02:30", [["2027-10-30T23:30:00.000Z", 180, "2027-10-31 02:30 · Europe/Moscow · UTC+03:00"]]],
    ["Europe/Moscow", "2011-03-27T02:30", []],
    [
      "Europe/Moscow",
      "2014-10-26T01:30",
      [
        ["2014-10-25T21:30:00.000Z", 240, "2014-10-26 01:30 · Europe/Moscow · UTC+04:00"],
        ["2014-10-25T22:30:00.000Z", 180, "2014-10-26 01:30 · Europe/Moscow · UTC+03:00"],
      ],
    ],
    // São Paulo: a negative offset (written with U+2212), and its former changes at midnight.
    ["America/Sao_Paulo", "2027-06-01T09:15", [["2027-06-01T12:15:00.000Z", -180, "2027-06-01 09:15 · America/Sao_Paulo · UTC\u221203:00"]]],
    ["America/Sao_Paulo", "2018-11-04T00:30", []],
    [
      "America/Sao_Paulo",
      "2019-02-16T23:30",
      [
        ["2019-02-17T01:30:00.000Z", -120, "2019-02-16 23:30 · America/Sao_Paulo · UTC\u221202:00"],
        ["2019-02-17T02:30:00.000Z", -180, "2019-02-16 23:30 · America/Sao_Paulo · UTC\u221203:00"],
      ],
    ],
    ["UTC", "2027-01-01T00:00", [["2027-01-01T00:00:00.000Z", 0, "2027-01-01 00:00 · UTC · UTC+00:00"]]],
  ])("%s %s", (zone, local, expected) => {
    expect(times(zone, local)).toEqual(expected);
  });

  it.each([
    ["Europe/Berlin", "2027-03-28T02:30:00"],
    ["Europe/Berlin", "2027-02-29T10:00"],
    ["Europe/Berlin", "2027-03-28 02:30"],
    ["Europe/Berlin", "0000-01-01T00:00"],
    ["Mars/Olympus", "2027-03-28T10:00"],
    ["+03:00", "2027-03-28T10:00"],
    ["", "2027-03-28T10:00"],
    ["E".repeat(101), "2027-03-28T10:00"],
  ])("refuses %s %s with the time text", (zone, local) => {
    expect(() => resolveLocalTime(local, zone)).toThrow(TIME_INVALID);
  });

  it("reads an instant back as the date-time input shows it", () => {
    expect(localTimeText("2027-10-31T01:30:00.000Z", "Europe/Berlin")).toBe("2027-10-31T02:30");
    expect(localTimeText("0999-06-01T12:00:00Z", "UTC")).toBe("0999-06-01T12:00");
    expect(scheduleLabel("2027-01-01T12:00:59.999Z", "Asia/Kolkata")).toBe("2027-01-01 17:30 · Asia/Kolkata · UTC+05:30");
  });
});

describe("schedule horizon", () => {
  const now = Date.parse("2027-01-10T12:00:00.000Z");
  const at = (ms: number) => new Date(now + ms).toISOString();
  it.each([
    ["one minute ahead", at(60_000), at(60_000)],
    ["exactly 366 days ahead", at(HORIZON_MS), at(HORIZON_MS)],
    ["an offset form", "2027-01-10T15:01:00+03:00", "2027-01-10T12:01:00.000Z"],
  ])("accepts %s", (_, timestamp, normalized) => {
    expect(requireScheduleHorizon(timestamp, now)).toBe(normalized);
  });

  it.each([
    ["now", at(0), HORIZON_TEXT],
    ["one minute ago", at(-60_000), HORIZON_TEXT],
    ["366 days and one minute ahead", at(HORIZON_MS + 60_000), HORIZON_TEXT],
    ["366 days and a millisecond ahead", at(HORIZON_MS + 1), HORIZON_TEXT],
    ["not a timestamp", "tomorrow", TIME_INVALID],
  ])("refuses %s", (_, timestamp, message) => {
    expect(() => requireScheduleHorizon(timestamp, now)).toThrow(message);
  });
});
