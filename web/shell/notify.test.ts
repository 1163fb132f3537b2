import { afterEach, expect, it, vi } from "vitest";
import { DesktopNotifier } from "./notify";
import { control, flush, installFakeHost, type FakeHost } from "./testing/fakeHost";

let host: FakeHost;
let notifier: DesktopNotifier<string> | null = null;
afterEach(() => {
  notifier?.dispose();
  host?.uninstall();
});

function make(options: { receiverBound?: () => boolean; tickets?: number[] } = {}) {
  const open = vi.fn();
  const tickets = [...(options.tickets ?? Array.from({ length: 100 }, (_, i) => 1000 + i))];
  notifier = new DesktopNotifier<string>({ open, receiverBound: options.receiverBound, random: () => tickets.shift()! });
  return open;
}

it("sends title, body and a ticket; a click opens the target once", async () => {
  host = installFakeHost();
  const open = make({ tickets: [4294967295] });
  expect(await notifier!.notify({ title: "Аня", body: "Привет", target: "conversation:1" })).toBe(true);
  expect(host.sent()).toEqual([["notify_chat", { title: "Аня", body: "Привет", ticket: 4294967295 }]]);
  control("notification/4294967295");
  control("notification/4294967295");
  expect(open.mock.calls).toEqual([["conversation:1"]]);
});

it.each(["notification/1000x", "notification/", "notification/01000", "notification/-1000", "notification/1000 ", "download/1000"])(
  "%j opens nothing",
  async (word) => {
    host = installFakeHost();
    const open = make();
    await notifier!.notify({ title: "t", body: "b", target: "x" });
    control(word);
    expect(open).not.toHaveBeenCalled();
    expect(notifier!.size).toBe(1);
  },
);

it("keeps at most 64 tickets: the 65th forgets the first", async () => {
  host = installFakeHost();
  const open = make();
  for (let i = 0; i < 65; i++) await notifier!.notify({ title: "t", body: "b", target: "target" + i });
  expect(notifier!.size).toBe(64);
  control("notification/1000");
  control("notification/1001");
  expect(open.mock.calls).toEqual([["target1"]]);
});

it("a failed notify_chat forgets its ticket", async () => {
  host = installFakeHost(() => {
    throw "Notification failed";
  });
  const open = make();
  expect(await notifier!.notify({ title: "t", body: "b", target: "x" })).toBe(false);
  control("notification/1000");
  expect(open).not.toHaveBeenCalled();
  expect(notifier!.size).toBe(0);
});

it("stays quiet while the background receiver covers the account, except for reminders", async () => {
  host = installFakeHost();
  make({ receiverBound: () => true });
  expect(await notifier!.notify({ title: "t", body: "b", target: "x" })).toBe(false);
  expect(await notifier!.notify({ title: "Встреча", body: "Через 15 минут", target: "event", reminder: true })).toBe(true);
  expect(host.sent().map(([, a]) => a!.title)).toEqual(["Встреча"]);
});

it("forgets every ticket when disposed, and sends nothing in a browser", async () => {
  host = installFakeHost();
  const open = make();
  await notifier!.notify({ title: "t", body: "b", target: "x" });
  notifier!.dispose();
  control("notification/1000");
  expect(open).not.toHaveBeenCalled();
  host.uninstall();
  make();
  expect(await notifier!.notify({ title: "t", body: "b", target: "x" })).toBe(false);
  await flush();
});
