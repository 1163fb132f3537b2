// The panel's calls on the scheduled-messages client of the page.
import { browserTimeZone, getScheduled, listScheduled, scheduleLabel } from "../../net/scheduled/index.ts";
import type { QueueApi } from "./queueModel.ts";
import { receiptCalls } from "./receiptBinding.ts";

export const queueApi: QueueApi = {
  ...receiptCalls,
  list: ({ state, before }, signal) => listScheduled({ state, before: before ?? null, signal }),
  get: (id, signal) => getScheduled(id, signal),
};

/** A due time in the browser's zone, with the zone and its offset. */
export function formatQueueTime(timestamp: string): string {
  try {
    return scheduleLabel(timestamp, browserTimeZone());
  } catch {
    return timestamp;
  }
}
