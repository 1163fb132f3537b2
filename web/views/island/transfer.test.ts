import { describe, expect, it, vi } from "vitest";
import { CallTransfer, CLAIM_FAILED, INVALID_OFFER, OFFER_FAILED, readClaim, readOffer, type CallSnapshot, type TransferApi, type TransferOffer } from "./transfer";

const ID = "6f1c2e1a-5b7d-4c3e-9a10-0123456789ab";
const OTHER = "7a2d3f2b-6c8e-4d4f-8b21-1234567890bc";
const CHANNEL = "11111111-2222-4333-8444-555555555555";

describe("offer records", () => {
  it.each([
    [{ id: ID, seconds: 60 }, { id: ID, seconds: 60 }],
    [{ id: ID.toUpperCase(), seconds: 1 }, { id: ID, seconds: 1 }],
    [{ id: ID, seconds: 3600, kind: "voice", target: CHANNEL }, { id: ID, seconds: 3600 }],
    [null, null],
    [undefined, null],
  ])("%j is read", (raw, offer) => {
    expect(readOffer(raw)).toEqual(offer);
  });

  it.each([
    [{ id: ID, seconds: 0 }],
    [{ id: ID, seconds: 3601 }],
    [{ id: ID, seconds: 1.5 }],
    [{ id: ID, seconds: "60" }],
    [{ id: "../admin", seconds: 60 }],
    [{ id: ID }],
    [{ id: ID, seconds: 60, extra: 1 }],
    [[{ id: ID, seconds: 60 }]],
    ["offer"],
  ])("%j is refused", (raw) => {
    expect(() => readOffer(raw)).toThrow(INVALID_OFFER);
  });

  it("claims name a kind and a target", () => {
    expect(readClaim({ id: ID, seconds: 5, kind: "direct", target: CHANNEL })).toEqual({ kind: "direct", target: CHANNEL });
    for (const bad of [{ kind: "video", target: CHANNEL }, { kind: "voice" }, { kind: "voice", target: "x".repeat(65) }, null, { kind: "voice", target: CHANNEL, url: "x" }]) {
      expect(() => readClaim(bad)).toThrow(INVALID_OFFER);
    }
  });
});

const connected = (channelId = CHANNEL): CallSnapshot => ({ connected: true, connecting: false, reconnecting: false, channelId });
const IDLE: CallSnapshot = { connected: false, connecting: false, reconnecting: false, channelId: null };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function setup(api: Partial<TransferApi> = {}) {
  const calls = { remove: [] as string[], create: [] as [string, string][], claim: [] as string[] };
  const full: TransferApi = {
    current: vi.fn(async () => null),
    create: vi.fn(async (kind, target) => (calls.create.push([kind, target]), { id: ID, seconds: 60 })),
    remove: vi.fn(async (id) => void calls.remove.push(id)),
    claim: vi.fn(async (id) => (calls.claim.push(id), { kind: "voice" as const, target: CHANNEL })),
    ...api,
  };
  const timers: { fn: () => void; ms: number; live: boolean }[] = [];
  const resume = vi.fn(async () => {});
  const transfer = new CallTransfer({
    api: full,
    resume,
    hidden: () => false,
    setTimeout: (fn, ms) => {
      const t = { fn, ms, live: true };
      timers.push(t);
      return t;
    },
    clearTimeout: (t) => void ((t as { live: boolean }).live = false),
  });
  const fire = (ms: number) => timers.filter((t) => t.live && t.ms === ms).forEach((t) => ((t.live = false), t.fn()));
  return { transfer, api: full, calls, resume, fire };
}

describe("offering", () => {
  it.each([
    [CHANNEL, ["voice", CHANNEL]],
    ["direct:" + OTHER, ["direct", OTHER]],
  ])("a call on %s posts its kind and target; a second press cancels it", async (channel, posted) => {
    const { transfer, calls } = setup();
    transfer.update(connected(channel));
    await transfer.toggle();
    expect(calls.create).toEqual([posted]);
    expect(transfer.view.sent).toEqual({ id: ID, seconds: 60 });
    await transfer.toggle();
    expect(calls.remove).toEqual([ID]);
    expect(transfer.view.sent).toBeNull();
  });

  it("does nothing without a connected call and keeps one request at a time", async () => {
    const gate = deferred<TransferOffer>();
    const { transfer, api } = setup({ create: vi.fn(() => gate.promise) });
    await transfer.toggle();
    expect(api.create).not.toHaveBeenCalled();
    transfer.update(connected());
    const first = transfer.toggle();
    void transfer.toggle();
    expect(api.create).toHaveBeenCalledTimes(1);
    expect(transfer.view.busy).toBe(true);
    gate.resolve({ id: ID, seconds: 60 });
    await first;
    expect(transfer.view.busy).toBe(false);
  });

  it("deletes a new offer at once when the call changed while it was posted", async () => {
    const gate = deferred<TransferOffer>();
    const { transfer, calls } = setup({ create: vi.fn(() => gate.promise) });
    transfer.update(connected());
    const pending = transfer.toggle();
    transfer.update(connected("direct:" + OTHER));
    gate.resolve({ id: ID, seconds: 60 });
    await pending;
    await Promise.resolve();
    expect(calls.remove).toEqual([ID]);
    expect(transfer.view.sent).toBeNull();
  });

  it("shows the failure text for a refused or malformed answer", async () => {
    const { transfer } = setup({ create: vi.fn(async () => Promise.reject(new TypeError(INVALID_OFFER))) });
    transfer.update(connected());
    await transfer.toggle();
    expect(transfer.view.error).toBe(OFFER_FAILED);
    expect(transfer.view.sent).toBeNull();
  });

  it("forgets the offer after its seconds, or when the server no longer has it", async () => {
    const { transfer, fire, api } = setup();
    transfer.update(connected());
    await transfer.toggle();
    fire(60_000);
    expect(transfer.view.sent).toBeNull();

    await transfer.toggle();
    vi.mocked(api.current).mockResolvedValueOnce({ id: ID, seconds: 30 });
    await transfer.refresh();
    expect(transfer.view.sent).not.toBeNull();
    vi.mocked(api.current).mockResolvedValueOnce({ id: OTHER, seconds: 30 });
    await transfer.refresh();
    expect(transfer.view.sent).toBeNull();
  });

  it("hanging up or leaving deletes the open offer on the server", async () => {
    const { transfer, calls } = setup();
    transfer.update(connected());
    await transfer.toggle();
    transfer.update(IDLE);
    expect(calls.remove).toEqual([ID]);
    expect(transfer.view.sent).toBeNull();

    transfer.update(connected());
    await transfer.toggle();
    transfer.dispose();
    expect(calls.remove).toEqual([ID, ID]);
  });
});

describe("prompting", () => {
  it("an idle device prompts the account's offer; the offering device never prompts itself", async () => {
    const other = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    await other.transfer.refresh();
    expect(other.transfer.view.prompt).toEqual({ id: ID, seconds: 60 });

    // The offering device: neither while its offer is out nor after hanging up, while the
    // server may still answer the deleted offer.
    const own = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    own.transfer.update(connected());
    await own.transfer.toggle();
    await own.transfer.refresh();
    expect(own.transfer.view.prompt).toBeNull();
    expect(own.transfer.view.sent).not.toBeNull();
    own.transfer.update(IDLE);
    await own.transfer.refresh();
    expect(own.api.current).toHaveBeenCalled();
    expect(own.transfer.view.prompt).toBeNull();
  });

  it("skips reads while in a call, hidden or claiming; only the latest answer counts", async () => {
    const answers = [deferred<TransferOffer | null>(), deferred<TransferOffer | null>()];
    let n = 0;
    const { transfer, api } = setup({ current: vi.fn(() => answers[n++]!.promise) });
    transfer.update({ ...IDLE, connecting: true });
    await transfer.refresh();
    expect(api.current).not.toHaveBeenCalled();
    transfer.update(IDLE);
    const older = transfer.refresh();
    const newer = transfer.refresh();
    answers[1]!.resolve(null);
    await newer;
    answers[0]!.resolve({ id: ID, seconds: 60 });
    await older;
    expect(transfer.view.prompt).toBeNull();
  });

  it("a malformed answer or a failed read changes nothing", async () => {
    const { transfer, api } = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    await transfer.refresh();
    expect(transfer.view.prompt?.id).toBe(ID);
    vi.mocked(api.current).mockRejectedValueOnce(new TypeError(INVALID_OFFER));
    await transfer.refresh();
    expect(transfer.view.prompt?.id).toBe(ID);
  });

  it("the prompt goes after its seconds and when the device joins a call", async () => {
    const { transfer, fire } = setup({ current: vi.fn(async () => ({ id: ID, seconds: 5 })) });
    await transfer.refresh();
    fire(5000);
    expect(transfer.view.prompt).toBeNull();
    await transfer.refresh();
    transfer.update({ ...IDLE, connecting: true });
    expect(transfer.view.prompt).toBeNull();
  });

  it("declining hides the prompt and deletes the offer, errors ignored", async () => {
    const { transfer, api } = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })), remove: vi.fn(async () => Promise.reject(new Error("x"))) });
    await transfer.refresh();
    transfer.decline();
    expect(transfer.view.prompt).toBeNull();
    expect(api.remove).toHaveBeenCalledWith(ID);
  });

  it("claiming joins with the answer and closes the prompt", async () => {
    const { transfer, resume, calls } = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    await transfer.refresh();
    await transfer.claim();
    expect(calls.claim).toEqual([ID]);
    expect(resume).toHaveBeenCalledWith("voice", CHANNEL);
    expect(transfer.view.prompt).toBeNull();
    expect(transfer.view.claiming).toBe(false);
  });

  it("a refused claim keeps the prompt with its text; a failed join shows the join's text", async () => {
    const { transfer, resume } = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })), claim: vi.fn(async () => Promise.reject(new Error("404"))) });
    await transfer.refresh();
    await transfer.claim();
    expect(transfer.view.prompt?.id).toBe(ID);
    expect(transfer.view.promptError).toBe(CLAIM_FAILED);
    expect(resume).not.toHaveBeenCalled();

    const second = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    second.resume.mockRejectedValueOnce(new Error("Недоступно"));
    await second.transfer.refresh();
    await second.transfer.claim();
    expect(second.transfer.view.prompt).toBeNull();
    expect(second.transfer.view.error).toBe("Недоступно");
    // The error goes with the next call; a join superseded by a newer one says nothing.
    second.transfer.update(connected());
    expect(second.transfer.view.error).toBeNull();

    const third = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    third.resume.mockRejectedValueOnce(Object.assign(new Error("Звонок отменён"), { name: "AbortError" }));
    await third.transfer.refresh();
    await third.transfer.claim();
    expect(third.transfer.view.error).toBeNull();
    expect(third.transfer.view.promptError).toBeNull();
  });

  it("claiming while another join starts on this device does nothing", async () => {
    const gate = deferred<{ kind: "voice"; target: string }>();
    const { transfer, resume, api } = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })), claim: vi.fn(() => gate.promise) });
    await transfer.refresh();
    const pending = transfer.claim();
    transfer.update({ ...IDLE, connecting: true });
    gate.resolve({ kind: "voice", target: CHANNEL });
    await pending;
    expect(resume).not.toHaveBeenCalled();
    // And a claim never starts over a join that is already under way.
    const other = setup({ current: vi.fn(async () => ({ id: ID, seconds: 60 })) });
    await other.transfer.refresh();
    other.transfer.update({ ...IDLE, connecting: true });
    await other.transfer.claim();
    expect(other.api.claim).not.toHaveBeenCalled();
    expect(api.claim).toHaveBeenCalledTimes(1);
  });
});
