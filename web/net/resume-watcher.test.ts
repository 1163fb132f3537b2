import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ResumeWatcher } from "./resume-watcher";
import { setHidden } from "./testPage.ts";

let remove: () => void;
const resume = vi.fn();
const suspend = vi.fn();
const fire = (name: string) => window.dispatchEvent(new Event(name));

beforeEach(() => {
  vi.useFakeTimers();
  setHidden(false);
  resume.mockReset();
  suspend.mockReset();
  remove = ResumeWatcher(resume, suspend);
});
afterEach(() => {
  remove();
  vi.useRealTimers();
});

it("resumes 75 ms after the page comes back, then ignores requests for a quiet second", () => {
  fire("focus");
  vi.advanceTimersByTime(74);
  expect(resume).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  expect(resume).toHaveBeenCalledTimes(1);
  fire("focus");
  fire("pageshow");
  setHidden(false);
  vi.advanceTimersByTime(999);
  fire("focus");
  vi.advanceTimersByTime(100);
  expect(resume).toHaveBeenCalledTimes(1);
  fire("focus");
  vi.advanceTimersByTime(75);
  expect(resume).toHaveBeenCalledTimes(2);
});

it("a burst of events inside the debounce resumes once", () => {
  fire("focus");
  fire("pageshow");
  setHidden(false);
  vi.advanceTimersByTime(2_000);
  expect(resume).toHaveBeenCalledTimes(1);
});

it("hiding suspends and cancels a pending resume; showing again resumes", () => {
  fire("focus");
  setHidden(true);
  vi.advanceTimersByTime(500);
  expect(resume).not.toHaveBeenCalled();
  expect(suspend).toHaveBeenCalledTimes(1);
  fire("focus"); // still hidden: nothing
  vi.advanceTimersByTime(500);
  expect(resume).not.toHaveBeenCalled();
  setHidden(false);
  vi.advanceTimersByTime(75);
  expect(resume).toHaveBeenCalledTimes(1);
});

it("losing focus deactivates until focus or visibility returns", () => {
  fire("blur");
  expect(suspend).toHaveBeenCalledTimes(1);
  fire("online");
  vi.advanceTimersByTime(500);
  expect(resume).not.toHaveBeenCalled();
  fire("focus");
  vi.advanceTimersByTime(75);
  expect(resume).toHaveBeenCalledTimes(1);
});

it("coming online cuts the quiet window short", () => {
  fire("focus");
  vi.advanceTimersByTime(75);
  fire("online");
  vi.advanceTimersByTime(75);
  expect(resume).toHaveBeenCalledTimes(2);
});

it("the remover stops everything", () => {
  fire("focus");
  remove();
  vi.advanceTimersByTime(2_000);
  fire("focus");
  vi.advanceTimersByTime(2_000);
  expect(resume).not.toHaveBeenCalled();
});
