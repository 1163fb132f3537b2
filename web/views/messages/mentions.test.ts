import { describe, expect, it } from "vitest";
import { highlightMentions, mentionsUser } from "./mentions";

const marks = (text: string, user: string) =>
  highlightMentions(text, user).flatMap((p) => (p.mention ? [`${p.text}${p.mine ? "*" : ""}`] : []));

describe("mentions", () => {
  it.each([
    ["write to mira@zanvo.ru", "mira", []],
    ["see1@mira", "mira", []],
    ["(@Mira) and @lev", "mira", ["@Mira*", "@lev"]],
    ["@mira.k, hi", "mira", ["@mira.k"]],
    ["привет@mira", "mira", ["@mira*"]],
    ["@@mira", "mira", ["@mira*"]],
    ["@", "mira", []],
  ])("%j highlights %j", (text, user, expected) => {
    expect(marks(text, user as string)).toEqual(expected);
    expect(highlightMentions(text, user as string).map((p) => p.text).join("")).toBe(text);
  });

  it.each([
    ["hi @mira.k", "mira.k", true],
    ["hi @miraxk", "mira.k", false],
    ["hi @MIRA.K!", "mira.k", true],
    ["hi @mira.kk", "mira.k", false],
    ["mail@mira.k", "mira.k", false],
    ["(@a+b)", "a+b", true],
    ["@a+b", "a.b", false],
    ["@[x]", "[x]", true],
    ["anything", "", false],
  ])("mentionsUser(%j, %j) is %s", (text, user, expected) => {
    expect(mentionsUser(text, user)).toBe(expected);
  });
});
