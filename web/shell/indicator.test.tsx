import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CallIndicator, type CallIndicatorProps } from "./CallIndicator";
import { indicatorStatus, setPageIcon } from "./indicator";
import { flush, installFakeHost, setHidden, type FakeHost } from "./testing/fakeHost";

const none = new Map<string, boolean>();

describe("indicator status", () => {
  it.each([
    [{ beacon: true, callActive: true, ringing: false, unread: true, inbox: none }, "call"],
    [{ beacon: true, callActive: false, ringing: true, unread: false, inbox: none }, "call"],
    [{ beacon: true, callActive: false, ringing: false, unread: true, inbox: none }, "unread"],
    [{ beacon: true, callActive: false, ringing: false, unread: false, inbox: new Map([["a", false], ["b", true]]) }, "unread"],
    [{ beacon: true, callActive: false, ringing: false, unread: false, inbox: new Map([["a", false]]) }, "normal"],
    [{ beacon: false, callActive: true, ringing: true, unread: true, inbox: none }, "normal"],
  ] as const)("%o -> %s", (inputs, status) => {
    expect(indicatorStatus(inputs)).toBe(status);
  });
});

describe("page icon", () => {
  beforeEach(() => document.head.replaceChildren());

  it("remembers the first address and restores it", () => {
    const link = document.createElement("link");
    link.rel = "icon";
    link.href = "./custom.png";
    document.head.append(link);
    setPageIcon("call");
    expect(link.getAttribute("href")).toBe("./zanvo-call.png");
    setPageIcon("unread");
    expect(link.getAttribute("href")).toBe("./zanvo-unread.png");
    setPageIcon("normal");
    expect(link.getAttribute("href")).toBe("./custom.png");
  });

  it("falls back to the application icon when the page had none", () => {
    setPageIcon("call");
    setPageIcon("normal");
    expect(document.querySelector('link[rel="icon"]')!.getAttribute("href")).toBe("./zanvo-chat-v4-32.png");
  });
});

describe("CallIndicator", () => {
  let host: FakeHost;
  let box: HTMLElement;
  const root = document.documentElement;
  const statuses = () => host.sent().filter(([cmd]) => cmd === "indicator").map(([, a]) => a!.status);
  const show = (props: Partial<CallIndicatorProps> = {}) =>
    act(() => render(<CallIndicator accountId="me" callActive={false} speaking={false} unread={false} {...props} />, box));
  const fire = (name: string, detail?: unknown) => act(() => void window.dispatchEvent(new CustomEvent(name, { detail })));

  beforeEach(() => {
    localStorage.clear();
    document.head.replaceChildren();
    setHidden(false);
    host = installFakeHost();
    box = document.createElement("div");
  });
  afterEach(() => {
    act(() => render(null, box));
    host.uninstall();
  });

  it("follows ring, inbox and unread signals; another account's inbox counts for nothing", async () => {
    show();
    fire("zv:ring", true);
    fire("zv:ring", "yes");
    fire("zv:ring", false);
    fire("zv:inbox", { account: "someone-else", counts: { c1: 3 } });
    fire("zv:inbox", { account: "me", counts: { c1: 2, c2: 0 } });
    show({ unreadSignal: { conversationId: "c1", count: 0 } });
    await flush();
    expect(statuses()).toEqual(["normal", "call", "normal", "unread", "normal"]);
    expect(root.getAttribute("data-zv-beacon")).toBe("normal");
  });

  it("reports on every change of its inputs, so a failed report is sent again on the next one", async () => {
    host.uninstall();
    let fail = true;
    host = installFakeHost((cmd) => {
      if (cmd === "indicator" && fail) throw "Main window only";
    });
    show({ unread: true });
    await flush();
    fail = false;
    // Still "unread": another conversation's signal changes the inputs, not the status.
    show({ unread: true, unreadSignal: { conversationId: "c1", count: 2 } });
    fire("zv:ring", false);
    await flush();
    expect(statuses()).toEqual(["unread", "unread"]);
    expect(root.getAttribute("data-zv-beacon")).toBe("unread");
  });

  it("with the beacon off reports normal even during a call", async () => {
    show({ callActive: true });
    localStorage.setItem("zv.studio.beacon", "0");
    fire("zv:studio");
    await flush();
    expect(statuses()).toEqual(["call", "normal"]);
  });

  it("mirrors the page into root attributes, tells zv:power, and clears up when it goes", async () => {
    localStorage.setItem("zv.studio.eco", "1");
    let power = 0;
    const onPower = () => power++;
    window.addEventListener("zv:power", onPower);
    show({ speaking: true, callActive: true });
    act(() => setHidden(true));
    expect(["data-zv-hidden", "data-zv-talk", "data-zv-eco", "data-zv-aurora"].map((a) => root.hasAttribute(a))).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(power).toBe(1);
    expect(document.querySelector('link[rel="icon"]')!.getAttribute("href")).toBe("./zanvo-call.png");
    act(() => render(null, box));
    window.removeEventListener("zv:power", onPower);
    await flush();
    for (const a of ["data-zv-hidden", "data-zv-talk", "data-zv-aurora", "data-zv-eco", "data-zv-beacon"]) {
      expect(root.hasAttribute(a)).toBe(false);
    }
    expect(statuses()).toEqual(["call", "normal"]);
    expect(document.querySelector('link[rel="icon"]')!.getAttribute("href")).toBe("./zanvo-chat-v4-32.png");
  });

  it("changes the icon in a browser but sends nothing", async () => {
    host.uninstall();
    show({ callActive: true });
    await flush();
    expect(host.calls).toEqual([]);
    expect(document.querySelector('link[rel="icon"]')!.getAttribute("href")).toBe("./zanvo-call.png");
  });
});
