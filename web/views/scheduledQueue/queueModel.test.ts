import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { RECEIPTS_UNREADABLE, SCHEDULED_OUTCOME_UNKNOWN, SCHEDULED_RECEIPTS_KEY } from "../../net/receipts/index.ts";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import { ScheduledQueue, type QueueApi, type QueuePage, type QueueRow } from "./queueModel.ts";
import { receiptCalls } from "./receiptBinding.ts";
import { LOAD_FAILED, REFETCH_FAILED, STORED_UNREADABLE, type QueueFilter } from "./texts.ts";

const ACCOUNT = "0f4b6c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
const CHANNEL = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const ID_A = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
const ID_B = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
const OP = "4d5e6f7a-8b9c-4d0e-9f2a-3b4c5d6e7f80";

const row = (id: string, revision = 1, status = "pending"): QueueRow => ({
  id,
  revision,
  status,
  due_at: "2027-03-01T07:00:00.000Z",
  target: { kind: "channel", channel_id: CHANNEL },
  content: "Привет",
  media: [],
});
const page = (items: QueueRow[], next: string | null = null, active = items.length): QueuePage => ({
  items,
  next_cursor: next,
  usage: { active },
});

/** Deferred answers, so a test decides when and in which order they arrive. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(options: { rows?: Map<string, QueueRow>; list?: QueueApi["list"]; get?: QueueApi["get"] } = {}) {
  const server = idempotentServer();
  installFetch(server.handler);
  const rows = options.rows ?? new Map([[ID_A, row(ID_A)]]);
  const list = vi.fn(options.list ?? (async () => page([...rows.values()])));
  const get = vi.fn(
    options.get ??
      (async (id: string) => {
        const found = rows.get(id);
        if (!found) throw new Error("нет");
        return found;
      }),
  );
  const api: QueueApi = { ...receiptCalls, list, get };
  const queue = new ScheduledQueue(api, { accountId: ACCOUNT, epoch: null });
  return { server, list, get, queue, rows };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const storedKeys = () => JSON.parse(localStorage.getItem(SCHEDULED_RECEIPTS_KEY) ?? "[]") as { operationId: string }[];
const writes = (server: ReturnType<typeof idempotentServer>) => server.requests.filter((r) => r.startsWith("POST"));

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("loading the queue", () => {
  it("replaces with the first page, appends unseen rows of later ones and drops older answers", async () => {
    const answers: { query: { state: QueueFilter; before?: string }; answer: ReturnType<typeof deferred<QueuePage>> }[] = [];
    const { queue } = setup({
      list: (query) => {
        const answer = deferred<QueuePage>();
        answers.push({ query, answer });
        return answer.promise;
      },
    });
    queue.open();
    answers[0].answer.resolve(page([row(ID_A)], "c1", 7));
    await settle();
    expect(queue.state.rows.map((r) => r.id)).toEqual([ID_A]);
    expect(queue.state.active).toBe(7);

    void queue.load(true);
    expect(answers[1].query).toEqual({ state: "active", before: "c1" });
    answers[1].answer.resolve(page([row(ID_A, 2), row(ID_B)], null, 7));
    await settle();
    // The row already shown stays as it was; only the new one is added.
    expect(queue.state.rows.map((r) => [r.id, r.revision])).toEqual([
      [ID_A, 1],
      [ID_B, 1],
    ]);
    expect(queue.state.nextCursor).toBeNull();

    // A filter change while a refresh is out: the earlier answer is dropped.
    queue.refresh();
    queue.setFilter("terminal");
    expect(answers[3].query).toEqual({ state: "terminal" });
    answers[3].answer.resolve(page([row(ID_B, 3, "sent")], null, 0));
    answers[2].answer.resolve(page([row(ID_A)], null, 9));
    await settle();
    expect(queue.state.rows.map((r) => r.status)).toEqual(["sent"]);
    expect(queue.state.active).toBe(0);
  });

  it("keeps the rows and says why when a page fails", async () => {
    let fail: Error | null = null;
    const { queue } = setup({
      list: async () => {
        if (fail) throw fail;
        return page([row(ID_A)]);
      },
    });
    queue.open();
    await settle();
    for (const [error, text] of [
      [new Error("Некорректные данные отложенного сообщения"), "Некорректные данные отложенного сообщения"],
      [new Error(""), LOAD_FAILED],
    ] as const) {
      fail = error;
      queue.refresh();
      await settle();
      expect(queue.state.notice).toBe(text);
      expect(queue.state.rows.map((r) => r.id)).toEqual([ID_A]);
    }
  });
});

describe("row actions", () => {
  it("a row with a stored unconfirmed key only checks it, whatever button is pressed", async () => {
    localStorage.setItem(
      SCHEDULED_RECEIPTS_KEY,
      JSON.stringify([{ accountId: ACCOUNT, operationId: OP, kind: "cancel", scheduledId: ID_A }]),
    );
    const { queue, server } = setup();
    queue.open();
    await settle();
    expect(queue.state.stored.map((m) => m.operationId)).toEqual([OP]);
    for (const kind of ["reschedule", "send_now", "cancel"] as const) {
      queue.act(queue.state.rows[0], kind);
      await settle();
      expect(queue.state.confirmation).toBeNull();
      expect(queue.state.rescheduling).toBeNull();
      expect(queue.state.notice).toBe(SCHEDULED_OUTCOME_UNKNOWN);
    }
    expect(server.requests).toEqual(Array(3).fill(`GET /scheduled-operations/${OP}`));
    expect(storedKeys().map((k) => k.operationId)).toEqual([OP]);
  });

  it("an answer lost after the commit leaves the key; the repeat only looks it up and commits once", async () => {
    const { queue, server, rows } = setup();
    queue.open();
    await settle();
    queue.act(queue.state.rows[0], "cancel");
    server.setFault("drop-after-commit");
    await queue.confirm();
    expect(queue.state.notice).toBe(SCHEDULED_OUTCOME_UNKNOWN);
    const made = queue.state.confirmation?.operation;
    expect(made?.operationId).toBeDefined();
    expect(storedKeys().map((k) => k.operationId)).toEqual([made?.operationId]);

    server.setFault("none");
    rows.set(ID_A, row(ID_A, 2, "cancelled"));
    await queue.confirm();
    expect(server.committed).toHaveLength(1);
    expect(writes(server)).toHaveLength(1);
    expect(queue.state.confirmation).toBeNull();
    expect(queue.state.receipts.map((r) => [r.operation_id, r.effect, r.revision])).toEqual([[made?.operationId, "cancelled", 2]]);
    expect(queue.state.rows[0].status).toBe("cancelled");
    expect(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)).toBeNull();
  });

  it("a refusal forgets the operation, so the next attempt is a new one", async () => {
    const { queue, server } = setup();
    queue.open();
    await settle();
    queue.act(queue.state.rows[0], "send_now");
    server.scripted.push(() => json(409, { detail: { code: "stale_revision" } }));
    await queue.confirm();
    expect(queue.state.confirmation).toBeNull();
    expect(queue.state.notice).toBe("Сообщение изменилось. Обновите очередь.");
    expect(queue.state.stored).toEqual([]);

    queue.act(queue.state.rows[0], "send_now");
    await queue.confirm();
    const ids = server.requests.length;
    expect(ids).toBe(2);
    expect(server.committed).toHaveLength(1);
    expect(queue.state.receipts[0].effect).toBe("queued_now");
  });

  it("a receipt refetches its row: a newer one replaces it, an older one does not, a failure says so", async () => {
    const cases: [string, () => Promise<QueueRow>, number, string | null][] = [
      ["newer", async () => row(ID_A, 4, "cancelled"), 4, null],
      ["older", async () => row(ID_A, 2, "cancelled"), 3, null],
      ["failed", async () => Promise.reject(new Error("нет")), 3, REFETCH_FAILED],
    ];
    for (const [name, get, revision, notice] of cases) {
      const { queue } = setup({ rows: new Map([[ID_A, row(ID_A, 3)]]), get });
      queue.open();
      await settle();
      queue.act(queue.state.rows[0], "cancel");
      await queue.confirm();
      expect(queue.state.confirmation, name).toBeNull();
      expect(queue.state.receipts, name).toHaveLength(1);
      expect(queue.state.rows[0].revision, name).toBe(revision);
      expect(queue.state.notice, name).toBe(notice);
    }
  });

  it("an unreadable key store sends nothing and keeps the stored text", async () => {
    localStorage.setItem(SCHEDULED_RECEIPTS_KEY, "[{broken");
    const { queue, server } = setup();
    queue.open();
    await settle();
    expect(queue.state.storedError).toBe(STORED_UNREADABLE);
    queue.act(queue.state.rows[0], "cancel");
    await queue.confirm();
    expect(queue.state.notice).toBe(RECEIPTS_UNREADABLE);
    expect(server.requests).toEqual([]);
    expect(localStorage.getItem(SCHEDULED_RECEIPTS_KEY)).toBe("[{broken");
  });
});

describe("a change of account", () => {
  it("turns the panel stale for good and aborts what is running", async () => {
    const { queue, list } = setup({ list: (_query, signal) => new Promise((_, reject) => signal.addEventListener("abort", () => reject(signal.reason))) });
    queue.open();
    const signal = list.mock.calls[0][1];
    TokenStore.write("tok-2");
    expect(queue.state.stale).toBe(true);
    expect(signal.aborted).toBe(true);
    queue.refresh();
    expect(list).toHaveBeenCalledTimes(1);

    const other = setup();
    other.queue.open();
    other.queue.setScope(ACCOUNT, 3);
    expect(other.queue.state.stale).toBe(true);
  });
});
