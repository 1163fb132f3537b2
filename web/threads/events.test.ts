import { afterEach, describe, expect, it, vi } from "vitest";
import { deliverThreadEvent, subscribeThreadEvents, type ThreadEventListener } from "./events.ts";
import type { ThreadMessageEvent } from "./records.ts";
import { AUTHOR, CHANNEL, readState, reply, THREAD } from "./testRecords.ts";

const subscriptions: (() => void)[] = [];
function listen(listener: ThreadEventListener): void {
  subscriptions.push(subscribeThreadEvents(listener));
}
afterEach(() => {
  for (const unsubscribe of subscriptions.splice(0)) unsubscribe();
});

describe("thread event bus", () => {
  it.each([
    ["a typing frame", { type: "typing", user_id: AUTHOR, active: true, display_name: null }],
    ["a read state with one unexpected key", { type: "thread_read", ...readState(), channel_id: CHANNEL }],
    ["a new reply whose message is no reply", { type: "thread_message", thread_id: THREAD, message: reply({ thread: undefined }) }],
    ["nothing", null],
  ])("%s is no thread event and reaches no listener", (_, frame) => {
    const listener = vi.fn();
    listen(listener);
    expect(deliverThreadEvent(frame)).toBe(false);
    expect(listener).not.toHaveBeenCalled();
  });

  it("a listener that throws does not keep the others from the event", () => {
    const seen: string[] = [];
    listen(() => {
      throw new Error("broken view");
    });
    listen((event) => seen.push(event.type));
    expect(deliverThreadEvent({ type: "thread_activity", thread_id: THREAD, channel_id: CHANNEL })).toBe(true);
    expect(seen).toEqual(["thread_activity"]);
  });

  it("hands every listener the same deeply frozen copy, and the sender keeps its own frame", () => {
    const frame = { type: "thread_message", thread_id: THREAD, message: reply() };
    const events: ThreadMessageEvent[] = [];
    listen((event) => events.push(event as ThreadMessageEvent));
    listen((event) => events.push(event as ThreadMessageEvent));
    expect(deliverThreadEvent(frame)).toBe(true);
    const [event] = events;
    expect(events[1]).toBe(event);
    expect(event).toEqual(frame);
    for (const part of [event, event.message, event.message.author, event.message.reactions[0].user_ids, event.message.attachments![0]]) {
      expect(Object.isFrozen(part)).toBe(true);
    }
    expect(Object.isFrozen(frame.message)).toBe(false);
  });

  it("stops calling a listener once it unsubscribed", () => {
    const listener = vi.fn();
    const unsubscribe = subscribeThreadEvents(listener);
    const event = { type: "thread_read", ...readState() };
    deliverThreadEvent(event);
    unsubscribe();
    deliverThreadEvent(event);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
