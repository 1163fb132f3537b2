import { describe, expect, it } from "vitest";
import { attendanceCounts, attendFor, pollFinished, pollTally, readMeetup, readPoll, voteFor, type Poll } from "./records";

const U = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const NOW = Date.parse("2026-12-19T12:00:00Z");

function poll(counts: number[], extra: Partial<Poll> = {}): Poll {
  const options = counts.map((_, i) => ({ id: U(100 + i), label: "Вариант " + (i + 1) }));
  let voter = 0;
  const votes = counts.flatMap((n, i) => Array.from({ length: n }, () => ({ user_id: U(++voter), option_id: options[i].id })));
  return { id: U(99), question: "Куда идём?", options, votes, closes_at: "2026-12-20T12:00:00Z", closed: false, ...extra };
}

describe("poll shares", () => {
  it.each([
    [[2, 1], [67, 33]],
    [[0, 0], [0, 0]],
    [[1, 1, 1], [33, 33, 33]],
    [[1, 0], [100, 0]],
    [[1, 7], [13, 88]],
    [[1, 1, 0, 6], [13, 13, 0, 75]],
  ])("votes %j give %j per cent", (counts, shares) => {
    const tally = pollTally(poll(counts), "nobody");
    expect(tally.options.map((o) => o.share)).toEqual(shares);
    expect(tally.options.map((o) => o.votes)).toEqual(counts);
    expect(tally.total).toBe(counts.reduce((a, b) => a + b, 0));
  });

  it("marks the user's own choice; pressing it again withdraws the vote, another moves it", () => {
    const tally = pollTally(poll([2, 1]), U(3));
    expect(tally.mine).toBe(U(101));
    expect(tally.options.map((o) => o.mine)).toEqual([false, true]);
    expect(voteFor(U(101), tally.mine)).toBeNull();
    expect(voteFor(U(100), tally.mine)).toBe(U(100));
    expect(voteFor(U(100), null)).toBe(U(100));
  });

  it.each([
    [{ closed: true }, true],
    [{ closes_at: "2026-12-19T11:59:59Z" }, true],
    [{ closes_at: "2026-12-19T12:00:01Z" }, false],
  ])("%j is finished: %s", (extra, finished) => {
    expect(pollFinished(poll([1, 0], extra), NOW)).toBe(finished);
  });
});

describe("readPoll", () => {
  const good = poll([1, 1]);
  it("accepts a whole poll", () => {
    expect(readPoll(JSON.parse(JSON.stringify(good)))).toEqual(good);
  });
  it.each([
    ["not an object", "опрос"],
    ["an id that is no UUID", { ...good, id: "1" }],
    ["one option", { ...good, options: good.options.slice(0, 1), votes: [] }],
    ["two options with one id", { ...good, options: [good.options[0], good.options[0]], votes: [] }],
    ["a vote for an unknown option", { ...good, votes: [{ user_id: U(1), option_id: U(555) }] }],
    ["two votes of one user", { ...good, votes: [good.votes[0], { ...good.votes[1], user_id: good.votes[0].user_id }] }],
    ["an empty label", { ...good, options: [{ id: U(100), label: "" }, good.options[1]] }],
    ["a closing time that is no time", { ...good, closes_at: "завтра" }],
    ["no closed flag", { ...good, closed: undefined }],
  ])("refuses %s", (_name, value) => {
    expect(readPoll(value)).toBeNull();
  });
});

describe("meet-ups", () => {
  const good = {
    id: U(7),
    title: "Рейд",
    game: "WoW",
    description: "",
    starts_at: "2026-12-20T18:00:00Z",
    duration_minutes: 120,
    capacity: 0,
    cancelled: false,
    attendance: [
      { user_id: U(1), status: "going" },
      { user_id: U(2), status: "interested" },
      { user_id: U(3), status: "going" },
    ],
  };
  it("counts going and interested and finds the user's status; pressing it again clears it", () => {
    const meetup = readMeetup(good)!;
    expect(attendanceCounts(meetup, U(2))).toEqual({ going: 2, interested: 1, mine: "interested" });
    expect(attendFor("interested", "interested")).toBeNull();
    expect(attendFor("going", "interested")).toBe("going");
  });
  it.each([
    ["a status of its own", { attendance: [{ user_id: U(1), status: "maybe" }] }],
    ["a user twice", { attendance: [good.attendance[0], { ...good.attendance[1], user_id: U(1) }] }],
    ["a duration of 0", { duration_minutes: 0 }],
    ["a negative capacity", { capacity: -1 }],
    ["a start that is no time", { starts_at: "вечером" }],
    ["an empty title", { title: "" }],
    ["a title of 101 characters", { title: "р".repeat(101) }],
  ])("refuses %s", (_name, change) => {
    expect(readMeetup({ ...good, ...change })).toBeNull();
  });
});
