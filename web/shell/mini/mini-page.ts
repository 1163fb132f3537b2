// The mini call window and the in-game overlay: one tiny page that shows the
// shell's current call. It keeps no call state; every refresh reads it again.
import { hostInvoke, type Invoke } from "../host";

export interface CallRecord {
  name: string;
  muted: boolean;
  speaking: string;
  count: number;
}

export interface MiniTexts {
  name: string;
  activity: string;
  /** Label and pressed state of the mute button; the overlay has none. */
  mute: { label: string; pressed: "true" | "false" } | null;
}

function isCallRecord(v: unknown): v is CallRecord {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  return (
    typeof r.name === "string" &&
    typeof r.muted === "boolean" &&
    typeof r.speaking === "string" &&
    typeof r.count === "number"
  );
}

export function miniTexts(call: CallRecord, overlay: boolean): MiniTexts {
  if (overlay) {
    return {
      name: (call.speaking ? "В эфире" : "Zanvo") + (call.muted ? " · микрофон выкл." : ""),
      activity: call.speaking || "В голосе · " + call.count,
      mute: null,
    };
  }
  return {
    name: call.name,
    activity: call.speaking || "В звонке · " + call.count,
    mute: call.muted
      ? { label: "Включить микрофон", pressed: "true" }
      : { label: "Выключить микрофон", pressed: "false" },
  };
}

const ACTIONS = ["restore", "mute", "hangup"] as const;

export function startMiniPage(
  doc: Document = document,
  win: Window = window,
  invoke: Invoke | null = hostInvoke(win),
): { refresh: () => Promise<void> } {
  const overlay = win.zvGame === true;
  const nameLine = doc.querySelector<HTMLElement>("#restore strong");
  const activityLine = doc.querySelector<HTMLElement>("p");
  const muteButton = doc.getElementById("mute");
  if (overlay) doc.body.className = "game";

  let generation = 0;

  async function refresh(): Promise<void> {
    const mine = ++generation;
    if (!invoke) return;
    let answer: unknown;
    try {
      answer = await invoke("mini_action", { action: "read" });
    } catch {
      return; // keep what is shown
    }
    // A later refresh has started: its answer wins.
    if (mine !== generation || !isCallRecord(answer)) return;
    const texts = miniTexts(answer, overlay);
    if (overlay) doc.body.className = "game";
    if (nameLine) nameLine.textContent = texts.name;
    if (activityLine) activityLine.textContent = texts.activity;
    if (muteButton && texts.mute) {
      muteButton.textContent = texts.mute.label;
      muteButton.setAttribute("aria-pressed", texts.mute.pressed);
    }
  }

  for (const action of ACTIONS) {
    doc.getElementById(action)?.addEventListener("click", () => {
      invoke?.("mini_action", { action }).catch(() => {});
    });
  }
  win.addEventListener("zv:refresh", () => void refresh());
  void refresh();
  return { refresh };
}
