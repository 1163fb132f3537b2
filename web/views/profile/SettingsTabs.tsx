// Tab pages of the settings dialogs. Every page stays mounted (its fields
// keep their values); only the selected one is shown. A field on a hidden
// page that fails validation brings its page forward and reports there.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface SettingsTab {
  id: string;
  label: string;
  content: ComponentChildren;
}

export interface SettingsTabsProps {
  label: string;
  tabs: readonly SettingsTab[];
  initial?: string;
}

/** The tab a key moves to from `index`, or null for other keys. */
export function tabStep(key: string, index: number, count: number): number | null {
  switch (key) {
    case "ArrowRight":
      return (index + 1) % count;
    case "ArrowLeft":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export function SettingsTabs({ label, tabs, initial }: SettingsTabsProps) {
  const [selected, setSelected] = useState(initial ?? tabs[0]?.id ?? "");
  const root = useRef<HTMLDivElement>(null);
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const report = useRef<HTMLElement | null>(null);

  useEffect(() => {
    const element = root.current;
    if (!element) return;
    // Only the first invalid field of a submission counts: its page is the one shown.
    let seen = false;
    const onInvalid = (e: Event) => {
      if (seen) return;
      seen = true;
      queueMicrotask(() => (seen = false));
      const field = e.target as HTMLElement;
      const page = field.closest<HTMLElement>("[data-tab-page]");
      if (!page || !page.hidden || !element.contains(page)) return;
      e.preventDefault();
      report.current = field;
      setSelected(page.dataset.tabPage!);
    };
    element.addEventListener("invalid", onInvalid, true);
    return () => element.removeEventListener("invalid", onInvalid, true);
  }, []);

  useEffect(() => {
    const field = report.current as (HTMLElement & { reportValidity?: () => boolean }) | null;
    if (!field) return;
    report.current = null;
    field.focus();
    field.reportValidity?.();
  }, [selected]);

  const choose = (id: string, focus: boolean) => {
    setSelected(id);
    if (focus) buttons.current.get(id)?.focus();
  };

  return (
    <div class="zv-tabs" ref={root}>
      <div class="zv-tab-list" role="tablist" aria-label={label}>
        {tabs.map((tab, index) => (
          <button
            key={tab.id}
            ref={(el) => {
              if (el) buttons.current.set(tab.id, el);
              else buttons.current.delete(tab.id);
            }}
            type="button"
            role="tab"
            id={`zv-tab-${tab.id}`}
            aria-selected={tab.id === selected}
            aria-controls={`zv-tab-page-${tab.id}`}
            tabIndex={tab.id === selected ? 0 : -1}
            class="zv-tab"
            onClick={() => choose(tab.id, false)}
            onKeyDown={(e) => {
              const next = tabStep(e.key, index, tabs.length);
              if (next === null) return;
              e.preventDefault();
              choose(tabs[next].id, true);
            }}
          >
            {tab.label}
          </button>
        ))}
      </div>
      {tabs.map((tab) => (
        <div
          key={tab.id}
          id={`zv-tab-page-${tab.id}`}
          role="tabpanel"
          aria-labelledby={`zv-tab-${tab.id}`}
          class="zv-tab-page"
          data-tab-page={tab.id}
          hidden={tab.id !== selected}
        >
          {tab.content}
        </div>
      ))}
    </div>
  );
}
