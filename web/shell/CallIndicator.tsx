// Renders nothing: mirrors the page's state into root attributes and reports
// the call and unread status (workspace only, while signed in).
import { useEffect, useState } from "preact/hooks";
import { studioSwitch } from "./season";
import { INDICATOR_ATTRIBUTES, inboxFromDetail, indicatorStatus, reportIndicator } from "./indicator";

export interface UnreadSignal {
  conversationId: string;
  count: number;
}

export interface CallIndicatorProps {
  accountId: string;
  callActive: boolean;
  speaking: boolean;
  unread: boolean;
  /** The latest unread signal of a personal conversation (a new object for each signal). */
  unreadSignal?: UnreadSignal | null;
}

function toggle(root: Element, name: string, on: boolean) {
  if (on) root.setAttribute(name, "");
  else root.removeAttribute(name);
}

export function CallIndicator({ accountId, callActive, speaking, unread, unreadSignal = null }: CallIndicatorProps) {
  const [ringing, setRinging] = useState(false);
  const [inbox, setInbox] = useState<ReadonlyMap<string, boolean>>(() => new Map());
  const [studio, setStudio] = useState(0);
  const [hidden, setHidden] = useState(() => document.hidden);

  useEffect(() => {
    const onRing = (e: Event) => {
      const detail: unknown = (e as CustomEvent<unknown>).detail;
      if (typeof detail === "boolean") setRinging(detail);
    };
    const onInbox = (e: Event) => {
      const map = inboxFromDetail((e as CustomEvent<unknown>).detail, accountId);
      if (map) setInbox(map);
    };
    const onStudio = () => setStudio((n) => n + 1);
    const onVisibility = () => setHidden(document.hidden);
    window.addEventListener("zv:ring", onRing);
    window.addEventListener("zv:inbox", onInbox);
    window.addEventListener("zv:studio", onStudio);
    window.addEventListener("storage", onStudio);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("zv:ring", onRing);
      window.removeEventListener("zv:inbox", onInbox);
      window.removeEventListener("zv:studio", onStudio);
      window.removeEventListener("storage", onStudio);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [accountId]);

  // Another account's conversations never count.
  useEffect(() => setInbox((prev) => (prev.size === 0 ? prev : new Map())), [accountId]);

  useEffect(() => {
    if (!unreadSignal) return;
    setInbox((prev) => new Map(prev).set(unreadSignal.conversationId, unreadSignal.count > 0));
  }, [unreadSignal]);

  const root = document.documentElement;

  useEffect(() => toggle(root, "data-zv-hidden", hidden), [hidden]);
  useEffect(() => toggle(root, "data-zv-talk", speaking), [speaking]);

  const aurora = studioSwitch("aurora");
  const eco = studioSwitch("eco");
  const beacon = studioSwitch("beacon");
  useEffect(() => {
    toggle(root, "data-zv-aurora", aurora);
    toggle(root, "data-zv-eco", eco);
    window.dispatchEvent(new Event("zv:power"));
  }, [aurora, eco, studio]);

  const status = indicatorStatus({ beacon, callActive, ringing, unread, inbox });
  // Reported on every change of an input, not only of the status: a report
  // the shell did not take is sent again with the next change.
  useEffect(() => {
    root.setAttribute("data-zv-beacon", status);
    reportIndicator(status);
  }, [beacon, callActive, ringing, unread, inbox]);

  useEffect(
    () => () => {
      for (const name of INDICATOR_ATTRIBUTES) root.removeAttribute(name);
      reportIndicator("normal");
    },
    [],
  );

  return null;
}
