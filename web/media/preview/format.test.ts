import { expect, it } from "vitest";
import { formatFileSize } from "./format.ts";

it.each([
  [0, "1 КБ"],
  [1, "1 КБ"],
  [1024, "1 КБ"],
  [1025, "2 КБ"],
  [1_048_575, "1024 КБ"],
  [1_048_576, "1.0 МБ"],
  [1_625_000, "1.5 МБ"],
  [20 * 1_048_576, "20.0 МБ"],
])("formatFileSize(%i) is %s", (size, text) => {
  expect(formatFileSize(size)).toBe(text);
});
