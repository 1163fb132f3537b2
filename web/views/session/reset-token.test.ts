import { expect, it, vi } from "vitest";
import { takeResetToken } from "./reset-token";

const at = (address: string) => history.replaceState(null, "", address);

it.each([
  ["/index.html?lang=ru#reset-password=abc-123", "abc-123", "/index.html?lang=ru"],
  ["/#reset-password=a%2Bb&other=1", "a+b", "/"],
  ["/#reset-password=", null, "/"],
  ["/#reset-password=" + "x".repeat(3000), null, "/"],
  ["/#section=2", null, "/#section=2"],
  ["/index.html", null, "/index.html"],
])("%s", (address, token, after) => {
  at(address);
  const length = history.length;
  expect(takeResetToken()).toBe(token);
  expect(location.pathname + location.search + location.hash).toBe(after);
  expect(history.length).toBe(length);
});

it("the token of a page load is read once", async () => {
  vi.resetModules();
  at("/#reset-password=once");
  const { pendingResetToken } = await import("./reset-token");
  expect(pendingResetToken()).toBe("once");
  at("/#reset-password=again");
  expect(pendingResetToken()).toBe("once");
});
