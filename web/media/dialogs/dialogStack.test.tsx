import { render, type ComponentChildren } from "preact";
import { act } from "preact/test-utils";
import { useRef, useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TokenStore } from "../../net/tokens.ts";
import { AttachmentDialog } from "./AttachmentDialog.tsx";
import { isOtherDialogOpen, openDialogCount, useDialogKeys } from "./dialogStack.ts";

let host: HTMLElement;
let opener: HTMLButtonElement;

beforeEach(() => {
  document.body.style.overflow = "auto";
  opener = document.createElement("button");
  opener.textContent = "open";
  host = document.createElement("div");
  document.body.append(opener, host);
  opener.focus();
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  opener.remove();
  TokenStore.write(null);
});

const key = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.activeElement ?? document) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init })));
const active = () => (document.activeElement as HTMLElement | null)?.dataset.name ?? document.activeElement?.textContent;
const dialogs = () => [...document.querySelectorAll("[data-attachment-modal]")].map((d) => d.getAttribute("aria-label"));

/** Two attachment dialogs, the second opened from the first. */
function Pair({ onArrow }: { onArrow?: (step: -1 | 1) => void }) {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(false);
  return (
    <>
      {outer && (
        <AttachmentDialog label="Внешний" variant="sheet" onClose={() => setOuter(false)} onArrow={onArrow}>
          <button data-name="a1">a1</button>
          <input data-name="a-field" />
          <button data-name="a-open" onClick={() => setInner(true)}>
            открыть
          </button>
        </AttachmentDialog>
      )}
      {inner && (
        <AttachmentDialog label="Внутренний" variant="viewer" onClose={() => setInner(false)}>
          <button data-name="b1">b1</button>
          <button data-name="b-hidden" hidden>
            скрыт
          </button>
          <button data-name="b2">b2</button>
        </AttachmentDialog>
      )}
    </>
  );
}

function openInner() {
  const button = document.querySelector<HTMLButtonElement>("[data-name='a-open']")!;
  button.focus();
  act(() => button.click());
}

describe("the dialog stack", () => {
  it("Escape closes only the top dialog; the last one restores scrolling, the marker and the focus", () => {
    act(() => render(<Pair />, host));
    expect(active()).toBe("a1");
    expect(document.body.style.overflow).toBe("hidden");
    expect(document.documentElement.hasAttribute("data-zv-modal")).toBe(true);
    openInner();
    expect(active()).toBe("b1");
    key("Escape");
    expect(dialogs()).toEqual(["Внешний"]);
    // The focus went back to the button that opened the inner dialog.
    expect(active()).toBe("a-open");
    expect(document.body.style.overflow).toBe("hidden");
    key("Escape");
    expect(dialogs()).toEqual([]);
    expect(openDialogCount()).toBe(0);
    expect(document.body.style.overflow).toBe("auto");
    expect(document.documentElement.hasAttribute("data-zv-modal")).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it("Tab wraps inside the top dialog, skipping hidden elements, and pulls the focus back from outside", () => {
    act(() => render(<Pair />, host));
    openInner();
    const inner = document.querySelector<HTMLElement>("[aria-label='Внутренний']")!;
    const b = (name: string) => inner.querySelector<HTMLElement>(`[data-name='${name}']`)!;
    b("b2").focus();
    key("Tab");
    expect(active()).toBe("b1");
    key("Tab", { shiftKey: true });
    expect(active()).toBe("b2");
    // A press that starts outside the dialog lands on its first element.
    const outer = document.querySelector<HTMLElement>("[data-name='a1']")!;
    outer.focus();
    expect(active()).toBe("b1");
    key("Tab", { shiftKey: true }, document.body);
    expect(active()).toBe("b2");
  });

  it("history navigation closes only the top dialog", () => {
    const other = vi.fn();
    window.addEventListener("popstate", other);
    act(() => render(<Pair />, host));
    openInner();
    act(() => void window.dispatchEvent(new PopStateEvent("popstate")));
    expect(dialogs()).toEqual(["Внешний"]);
    expect(other).not.toHaveBeenCalled();
    act(() => void window.dispatchEvent(new PopStateEvent("popstate")));
    expect(dialogs()).toEqual([]);
    window.removeEventListener("popstate", other);
  });

  it("arrows go to the top dialog's handler, never from a text field", () => {
    const arrow = vi.fn();
    act(() => render(<Pair onArrow={arrow} />, host));
    key("ArrowRight");
    key("ArrowLeft");
    expect(arrow.mock.calls).toEqual([[1], [-1]]);
    (document.querySelector("[data-name='a-field']") as HTMLElement).focus();
    key("ArrowLeft");
    openInner();
    key("ArrowRight");
    expect(arrow).toHaveBeenCalledTimes(2);
  });

  it("after an account change the focus is not returned", () => {
    TokenStore.write("first-token");
    act(() => render(<Pair />, host));
    act(() => void TokenStore.write("second-token"));
    key("Escape");
    expect(dialogs()).toEqual([]);
    expect(document.activeElement).not.toBe(opener);
  });

  it("a passive dialog neither locks scrolling nor takes the focus", () => {
    act(() =>
      render(
        <AttachmentDialog label="Тихий" variant="viewer" passive onClose={() => {}}>
          <button>внутри</button>
        </AttachmentDialog>,
        host,
      ),
    );
    expect(document.body.style.overflow).toBe("auto");
    expect(document.activeElement).toBe(opener);
    opener.focus();
    expect(document.activeElement).toBe(opener);
  });

  it("a click on the overlay closes; one inside the dialog does not", () => {
    act(() => render(<Pair />, host));
    act(() => (document.querySelector("[data-name='a1']") as HTMLElement).click());
    expect(dialogs()).toEqual(["Внешний"]);
    act(() => (document.querySelector(".attachment-overlay") as HTMLElement).click());
    expect(dialogs()).toEqual([]);
  });
});

function Picker({ onClose }: { onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogKeys(ref, onClose, { nested: true });
  return (
    <div ref={ref} role="listbox" data-name="picker">
      <button data-name="pick">😀</button>
    </div>
  );
}

function WithPicker({ onEscape }: { onEscape(): void }) {
  const [dialog, setDialog] = useState(true);
  const [picker, setPicker] = useState(true);
  return dialog ? (
    <AttachmentDialog label="Стикеры" variant="sheet" onClose={() => setDialog(false)}>
      <div
        onKeyDown={(e) => {
          if (e.key === "Escape") onEscape();
        }}
      >
        {picker && <Picker onClose={() => setPicker(false)} />}
      </div>
      <span data-name="picker-state">{picker ? "open" : "closed"}</span>
    </AttachmentDialog>
  ) : null;
}

function Bare({ children }: { children?: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogKeys(ref, () => {}, { nested: true });
  return <div ref={ref}>{children}</div>;
}

describe("nested popovers", () => {
  it("a picker in a dialog closes on history navigation and leaves Escape to its own handling", async () => {
    const ownEscape = vi.fn();
    await act(async () => render(<WithPicker onEscape={ownEscape} />, host));
    expect(openDialogCount()).toBe(2);
    (document.querySelector("[data-name='pick']") as HTMLElement).focus();
    key("Escape");
    expect(ownEscape).toHaveBeenCalledTimes(1);
    expect(dialogs()).toEqual(["Стикеры"]);
    act(() => void window.dispatchEvent(new PopStateEvent("popstate")));
    expect(document.querySelector("[data-name='picker-state']")?.textContent).toBe("closed");
    expect(dialogs()).toEqual(["Стикеры"]);
  });

  it("a picker outside any dialog takes no part", async () => {
    await act(async () => render(<Bare />, host));
    expect(openDialogCount()).toBe(0);
    expect(document.body.style.overflow).toBe("auto");
  });
});

describe("isOtherDialogOpen", () => {
  it("tells a view whether a dialog that does not hold it is open", () => {
    expect(isOtherDialogOpen(opener)).toBe(false);
    expect(isOtherDialogOpen(null)).toBe(true);
    expect(isOtherDialogOpen(document.createElement("div"))).toBe(true);
    act(() => render(<Pair />, host));
    expect(isOtherDialogOpen(opener)).toBe(true);
    expect(isOtherDialogOpen(document.querySelector("[data-name='a1']"))).toBe(false);
  });
});
