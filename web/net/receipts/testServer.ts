// An idempotent chat server in memory for the receipt tests: every write is
// applied once per operation_id, lookups answer the stored receipt or 404, and
// a fault switch commits a write and then drops its answer.
import { randomUUID } from "node:crypto";
import { json } from "../testKit.ts";

export type Fault = "none" | "drop-after-commit" | "drop-before-commit";

export interface Committed {
  path: string;
  operationId: string;
  body: string;
}

const EFFECTS: Record<string, string> = { "": "created", reschedule: "rescheduled", cancel: "cancelled", "send-now": "queued_now" };
const KINDS: Record<string, string> = { "": "create", reschedule: "reschedule", cancel: "cancel", "send-now": "send_now" };

export function idempotentServer() {
  const receipts = new Map<string, { body: string; receipt: unknown }>();
  const committed: Committed[] = [];
  const requests: string[] = [];
  let fault: Fault = "none";
  /** Answers of writes given in advance, one per request, ahead of the normal handling. */
  const scripted: (() => Response | "hang")[] = [];

  const commit = (path: string, body: string, makeReceipt: (id: string) => unknown) => {
    const operationId = (JSON.parse(body) as { operation_id: string }).operation_id;
    const known = receipts.get(operationId);
    if (known) return known.body === body ? json(200, known.receipt) : json(409, { detail: "idempotency_conflict" });
    const receipt = makeReceipt(operationId);
    receipts.set(operationId, { body, receipt });
    committed.push({ path, operationId, body });
    return json(201, receipt);
  };

  const write = (path: string, body: string): Response | null => {
    const scheduled = /^\/scheduled-messages(?:\/([^/]+)\/(reschedule|cancel|send-now))?$/.exec(path);
    if (scheduled) {
      const action = scheduled[2] ?? "";
      const revision = (JSON.parse(body) as { revision?: number }).revision ?? 0;
      return commit(path, body, (id) => ({
        operation_id: id,
        kind: KINDS[action],
        status: "committed",
        scheduled_id: scheduled[1] ?? randomUUID(),
        revision: revision + 1,
        effect: EFFECTS[action],
      }));
    }
    if (path === "/sticker-packs" || /^\/sticker-pack-shares\/[^/]+\/install$/.test(path)) {
      return commit(path, body, (id) => ({
        operation_id: id,
        kind: path === "/sticker-packs" ? "create" : "install",
        status: "committed",
        pack_id: randomUUID(),
      }));
    }
    if (path === "/saved/copies" || path === "/messages/forward" || path === "/saved/messages") {
      const request = JSON.parse(body) as { sources?: unknown[]; targets?: { kind: string }[] };
      const sources = request.sources?.length ?? 1;
      const targets = request.targets ?? [{ kind: "saved" }];
      return commit(path, body, (id) => ({
        operation_id: id,
        status: "committed",
        results: Array.from({ length: sources }, (_, s) =>
          targets.map((target, t) => ({ source_index: s, target_index: t, kind: target.kind, message_id: randomUUID() })),
        ).flat(),
      }));
    }
    return null;
  };

  const handler = (url: string, init: RequestInit): Response | "hang" => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    const method = init.method ?? "GET";
    requests.push(`${method} ${path}`);
    if (method === "POST" && scripted.length > 0) return scripted.shift()!();
    if (method === "GET") {
      const lookup = /^\/(?:scheduled-operations|sticker-pack-operations|message-operations)\/([^/]+)$/.exec(path);
      const known = lookup ? receipts.get(lookup[1]) : undefined;
      return known ? json(200, known.receipt) : json(404, { detail: "not_found" });
    }
    if (fault === "drop-before-commit") throw new TypeError("network down");
    const answer = write(path, String(init.body));
    if (answer === null) return json(404, { detail: "not_found" });
    if (fault === "drop-after-commit") throw new TypeError("connection reset");
    return answer;
  };

  return {
    handler,
    committed,
    requests,
    scripted,
    setFault(next: Fault) {
      fault = next;
    },
  };
}
