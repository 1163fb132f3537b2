import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import type { ThreadPanelProps } from "./ThreadPanel.tsx";
import { openThread, resetThreadOpenRequests } from "./openRequests.ts";
import { threadAreaState } from "./areaState.ts";

// The panel itself has its own tests; here it only shows which root it holds.
vi.mock("./ThreadPanel.tsx", () => ({
  ThreadPanel: (p: ThreadPanelProps) => (
    <div class="stub-panel" data-root={p.root.root_message_id} data-voice-busy={String(p.voiceBusy)} hidden={!p.open}>
      <button class="stub-dirty" onClick={() => p.onDirtyChange(true)}>черновик</button>
      <button class="stub-close" onClick={p.onClose}>закрыть</button>
    </div>
  ),
}));
const { ThreadWorkspace } = await import("./ThreadWorkspace.tsx");

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-00000000000c";
const USER = { id: "0b8f6c2e-1d2a-4c3b-9e4f-00000000000a", username: "tester", display_name: "Тест" } as never;
const R1 = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const R2 = "0b8f6c2e-1d2a-4c3b-9e4f-000000000002";
const channel = { id: CHANNEL, space_id: "0b8f6c2e-1d2a-4c3b-9e4f-00000000000s", name: "общий", kind: "text" } as never;

let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  resetThreadOpenRequests();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const draw = (extra: { deletedRootId?: string | null; resetSignal?: number; voiceBusy?: boolean } = {}) =>
  act(() => render(<ThreadWorkspace channel={channel} user={USER} {...extra} />, root));
const panel = () => root.querySelector<HTMLElement>(".stub-panel");
const back = () => [...root.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Вернуться в обсуждение")) ?? null;
const open = async (rootId: string) => {
  act(() => openThread({ channelId: CHANNEL, rootMessageId: rootId }));
  await flush();
};
const question = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Удалить несохранённый черновик обсуждения?"]');
const answer = async (text: string) => {
  act(() => [...question()!.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!.click());
  await flush();
};

describe("ThreadWorkspace", () => {
  it("a root deleted on the channel socket closes and forgets its panel; another root's deletion changes nothing", async () => {
    draw();
    await open(R1);
    expect(panel()?.dataset.root).toBe(R1);
    draw({ deletedRootId: R2 });
    expect(panel()?.dataset.root).toBe(R1);
    act(() => panel()!.querySelector<HTMLElement>(".stub-dirty")!.click());
    expect(threadAreaState().dirty).toBe(true);
    draw({ deletedRootId: R1 });
    expect(panel()).toBeNull();
    expect(back()).toBeNull();
    expect(threadAreaState()).toEqual({ visibleThreadId: null, dirty: false });
  });

  it("a change of the reset signal closes the list and the panel and forgets the thread", async () => {
    draw({ resetSignal: 0 });
    await open(R1);
    act(() => panel()!.querySelector<HTMLElement>(".stub-close")!.click());
    expect(back()).not.toBeNull();
    draw({ resetSignal: 0 });
    expect(panel()).not.toBeNull();
    draw({ resetSignal: 1 });
    expect(panel()).toBeNull();
    expect(back()).toBeNull();
    expect(root.querySelector(".thread-area")?.hasAttribute("data-open")).toBe(false);
  });

  it("asks in the page before another root drops a draft, and stays on cancel", async () => {
    const original = window.confirm;
  const native = vi.fn(() => true);
  window.confirm = native;
    draw({ voiceBusy: true });
    await open(R1);
    expect(panel()?.dataset.voiceBusy).toBe("true");
    act(() => panel()!.querySelector<HTMLElement>(".stub-dirty")!.click());
    await open(R2);
    expect(question()?.textContent).toContain("Удалить несохранённый черновик обсуждения?");
    await answer("Отмена");
    expect(question()).toBeNull();
    expect(panel()?.dataset.root).toBe(R1);
    expect(threadAreaState().dirty).toBe(true);
    await open(R2);
    await answer("Удалить");
    expect(panel()?.dataset.root).toBe(R2);
    expect(threadAreaState().dirty).toBe(false);
    expect(native).not.toHaveBeenCalled();
    window.confirm = original;
  });
});
