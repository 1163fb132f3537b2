import { afterEach, beforeEach, expect, it } from "vitest";
import { startIdleReporting } from "./idle";
import { flush, installFakeHost, PENDING, setHidden, type FakeHost } from "./testing/fakeHost";

let host: FakeHost;
let stop: () => void;
const callActive = (active: unknown) => window.dispatchEvent(new CustomEvent("zanvo:call-active", { detail: active }));
const eco = (on: boolean) => {
  if (on) document.documentElement.setAttribute("data-zv-eco", "");
  else document.documentElement.removeAttribute("data-zv-eco");
  window.dispatchEvent(new Event("zv:power"));
};
const idleSent = () => host.sent().map(([, args]) => args!.idle);

beforeEach(() => setHidden(false));
afterEach(() => {
  stop?.();
  host?.uninstall();
  document.documentElement.removeAttribute("data-zv-eco");
});

it("reports only changes: a call keeps the hidden page awake until it ends", async () => {
  host = installFakeHost();
  stop = startIdleReporting();
  callActive(true);
  setHidden(true);
  callActive("yes"); // not a flag: ignored
  setHidden(true);
  callActive(false); // the call ends while the window is still hidden
  eco(true);
  setHidden(false);
  eco(false);
  await flush();
  expect(idleSent()).toEqual([false, true, false]);
});

it("power saving makes a visible page idle", async () => {
  host = installFakeHost();
  stop = startIdleReporting();
  eco(true);
  eco(false);
  await flush();
  expect(idleSent()).toEqual([false, true, false]);
});

it("a failed report is sent again at the next evaluation", async () => {
  let fail = true;
  host = installFakeHost(() => {
    if (fail) throw "Not a local chat window";
    return null;
  });
  stop = startIdleReporting();
  await flush();
  fail = false;
  window.dispatchEvent(new Event("zv:power"));
  window.dispatchEvent(new Event("zv:power"));
  await flush();
  expect(idleSent()).toEqual([false, false]);
});

it("a late failure does not forget a newer value", async () => {
  host = installFakeHost(() => PENDING);
  stop = startIdleReporting();
  setHidden(true);
  host.calls[0].reject("x");
  await flush();
  host.calls[1].resolve(null);
  setHidden(true);
  await flush();
  expect(idleSent()).toEqual([false, true]);
});

it("does nothing without the shell", async () => {
  host = installFakeHost(() => null, { shell: false });
  stop = startIdleReporting();
  setHidden(true);
  await flush();
  expect(host.calls).toEqual([]);
});
