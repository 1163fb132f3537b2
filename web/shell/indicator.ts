// The call and unread indicator: one status for the tray, the taskbar and the
// page's own icon.
import { shellInvoke } from "./host";

export type IndicatorStatus = "normal" | "call" | "unread";

export interface IndicatorInputs {
  /** The studio switch "beacon"; off means the icon never changes. */
  beacon: boolean;
  callActive: boolean;
  ringing: boolean;
  unread: boolean;
  inbox: ReadonlyMap<string, boolean>;
}

export function indicatorStatus(i: IndicatorInputs): IndicatorStatus {
  if (!i.beacon) return "normal";
  if (i.callActive || i.ringing) return "call";
  if (i.unread) return "unread";
  for (const unread of i.inbox.values()) if (unread) return "unread";
  return "normal";
}

const DEFAULT_ICON = "./zanvo-chat-v4-32.png";
const firstAddress = new WeakMap<Element, string>();

function iconElement(doc: Document): HTMLLinkElement {
  const found = doc.querySelector<HTMLLinkElement>('link[rel~="icon"]');
  if (found) return found;
  const link = doc.createElement("link");
  link.rel = "icon";
  link.type = "image/png";
  doc.head.append(link);
  return link;
}

/** Swaps the page's icon; "normal" restores the address it had when first touched. */
export function setPageIcon(status: IndicatorStatus, doc: Document = document): void {
  const link = iconElement(doc);
  if (!firstAddress.has(link)) firstAddress.set(link, link.getAttribute("href") || DEFAULT_ICON);
  link.setAttribute("href", status === "normal" ? firstAddress.get(link)! : `./zanvo-${status}.png`);
}

/** Reports a status to the shell (under this shell only) and to the page icon. */
export function reportIndicator(status: IndicatorStatus, win: Window = window, doc: Document = document): void {
  shellInvoke(win)?.("indicator", { status }).catch(() => {});
  setPageIcon(status, doc);
}

/** Reads an "zv:inbox" detail for this account: the conversations with unread messages. */
export function inboxFromDetail(detail: unknown, accountId: string): Map<string, boolean> | null {
  if (typeof detail !== "object" || detail === null) return null;
  const { account, counts } = detail as { account?: unknown; counts?: unknown };
  if (account !== accountId || typeof counts !== "object" || counts === null || Array.isArray(counts)) return null;
  const map = new Map<string, boolean>();
  for (const [id, count] of Object.entries(counts as Record<string, unknown>)) {
    if (typeof count === "number" && Number.isFinite(count)) map.set(id, count > 0);
  }
  return map;
}

export const INDICATOR_ATTRIBUTES = ["data-zv-hidden", "data-zv-talk", "data-zv-aurora", "data-zv-eco", "data-zv-beacon"] as const;
