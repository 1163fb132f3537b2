// The composer's picker: emoji (community emoji, then the Unicode picker,
// loaded on first open) or stickers (built-in, "Мои", "Наборы").
import "./emoji.css";
import { lazy, Suspense } from "preact/compat";
import { Component, type ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { isOtherDialogOpen, useDialogKeys } from "../dialogs/dialogStack";
import { CommunityEmojiPicker } from "./CommunityEmojiPicker";
import { BUILT_IN_STICKERS, readRecentEmoji, rememberRecentEmoji, unifiedCode, type BuiltInSticker } from "./emoji";
import { ART_ATTRIBUTION, ART_AUTHORS, ART_LICENCE, stickerPicture } from "./stickerArt";
import { MyStickersTab, StickerPacksTab } from "./stickerTabs";
import libraryLicence from "emoji-picker-element/LICENSE?raw";

const NativeEmojiPicker = lazy(() => import("./NativeEmojiPicker"));

export type PickerMode = "emoji" | "stickers";

export interface ComposerPickerProps {
  mode: PickerMode;
  accountId: string;
  channelId?: string | null;
  busy: boolean;
  error?: string;
  onEmoji(emoji: string): void;
  onSticker(id: string): void;
  onCustomSticker(id: string): void;
  onScheduleSticker?(id: string): void;
  onScheduleCustomSticker?(id: string): void;
  sendDisabled: boolean;
  onClose(): void;
}

/** Elements so marked open the picker; pressing them or focusing them does not close it. */
export const PICKER_TRIGGER = "data-picker-trigger";

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

class ChunkBoundary extends Component<{ children: ComponentChildren }, { failed: boolean }> {
  override state = { failed: false };
  override componentDidCatch() {
    this.setState({ failed: true });
  }
  override render() {
    if (this.state.failed) return <p role="alert">Не удалось загрузить эмодзи. Закройте окно и попробуйте снова.</p>;
    return this.props.children;
  }
}

const TABS = [
  ["builtin", "Встроенные"],
  ["mine", "Мои"],
  ["packs", "Наборы"],
] as const;
type Tab = (typeof TABS)[number][0];

export function ComposerPicker(props: ComposerPickerProps) {
  const root = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [recent, setRecent] = useState(() => readRecentEmoji(storage(), props.accountId));
  const [tab, setTab] = useState<Tab>("builtin");
  const [chosen, setChosen] = useState<BuiltInSticker | null>(null);
  const [licence, setLicence] = useState<"art" | "library" | null>(null);
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => close.current?.focus(), []);
  // Inside an open dialog the picker joins that dialog's keys.
  useDialogKeys(root, () => latest.current.onClose(), { nested: true });
  useEffect(() => {
    const isTrigger = (target: EventTarget | null) => target instanceof Element && target.closest(`[${PICKER_TRIGGER}]`) !== null;
    const inside = (target: EventTarget | null) => target instanceof Node && root.current?.contains(target) === true;
    const onPointer = (e: PointerEvent) => {
      if (!inside(e.target) && !isTrigger(e.target)) latest.current.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented && !isOtherDialogOpen(root.current)) {
        e.preventDefault();
        latest.current.onClose();
      }
    };
    // The platform's back gesture; a nested sticker level, once there, handles its own.
    const onBack = () => {
      if (!isOtherDialogOpen(root.current) && !root.current?.querySelector("[data-sticker-level]")) latest.current.onClose();
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    window.addEventListener("popstate", onBack);
    return () => {
      window.removeEventListener("popstate", onBack);
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, []);

  const pickEmoji = (emoji: string) => {
    setRecent(rememberRecentEmoji(storage(), props.accountId, emoji));
    props.onEmoji(emoji);
  };

  const selectTab = (next: Tab, focus = false) => {
    setTab(next);
    setChosen(null);
    if (focus) tabRefs.current[TABS.findIndex(([id]) => id === next)]?.focus();
  };
  const onTabKey = (e: KeyboardEvent, index: number) => {
    const last = TABS.length - 1;
    const to = e.key === "ArrowRight" ? (index === last ? 0 : index + 1) : e.key === "ArrowLeft" ? (index === 0 ? last : index - 1) : e.key === "Home" ? 0 : e.key === "End" ? last : -1;
    if (to < 0) return;
    e.preventDefault();
    selectTab(TABS[to]![0], true);
  };

  const emojiMode = props.mode === "emoji";
  const tabProps = {
    accountId: props.accountId,
    busy: props.busy,
    sendDisabled: props.sendDisabled,
    onCustomSticker: props.onCustomSticker,
    onScheduleCustomSticker: props.onScheduleCustomSticker,
    onImportAnimation: () => selectTab("packs", true),
  };

  return (
    <div
      ref={root}
      class={emojiMode ? "composer-picker composer-picker--emoji" : "composer-picker composer-picker--stickers"}
      role="dialog"
      aria-label={emojiMode ? "Эмодзи" : "Стикеры"}
      onFocusOut={(e) => {
        const next = e.relatedTarget;
        if (next === null) return;
        if (next instanceof Node && root.current?.contains(next)) return;
        if (next instanceof Element && next.closest(`[${PICKER_TRIGGER}]`)) return;
        props.onClose();
      }}
    >
      <div class="composer-picker-head">
        <strong>{emojiMode ? "Эмодзи" : "Стикеры"}</strong>
        <button ref={close} type="button" class="composer-picker-close" aria-label="Закрыть выбор" title="Закрыть выбор" onClick={props.onClose}>
          ×
        </button>
      </div>
      {emojiMode ? (
        <>
          {props.channelId && <CommunityEmojiPicker channelId={props.channelId} onPick={props.onEmoji} />}
          <ChunkBoundary>
            <Suspense fallback={<p class="muted">Загрузка эмодзи…</p>}>
              <NativeEmojiPicker recent={recent.map(unifiedCode)} onPick={pickEmoji} />
            </Suspense>
          </ChunkBoundary>
          <p class="composer-picker-credit">
            <a
              href="#"
              onClick={(e) => {
                e.preventDefault();
                setLicence(licence === "library" ? null : "library");
              }}
            >
              Библиотека эмодзи и стили · Apache-2.0
            </a>
          </p>
          {licence === "library" && <pre class="composer-picker-licence">{libraryLicence}</pre>}
        </>
      ) : (
        <>
          <div role="tablist" aria-label="Библиотека стикеров" class="sticker-tabs">
            {TABS.map(([id, label], index) => (
              <button
                key={id}
                ref={(el) => {
                  tabRefs.current[index] = el;
                }}
                type="button"
                role="tab"
                aria-selected={tab === id}
                tabIndex={tab === id ? 0 : -1}
                onClick={() => selectTab(id)}
                onKeyDown={(e) => onTabKey(e as unknown as KeyboardEvent, index)}
              >
                {label}
              </button>
            ))}
          </div>
          <div role="tabpanel" class="sticker-tab-panel">
            {tab === "builtin" && (
              <>
                <p class="muted">Выберите стикер и подтвердите отправку. Текст и файлы останутся в черновике.</p>
                <div class="builtin-sticker-grid">
                  {BUILT_IN_STICKERS.map((sticker) => (
                    <button
                      key={sticker.id}
                      type="button"
                      class={chosen?.id === sticker.id ? "builtin-sticker chosen" : "builtin-sticker"}
                      aria-label={"Предпросмотр стикера: " + sticker.name}
                      title={sticker.name}
                      aria-pressed={chosen?.id === sticker.id}
                      onClick={() => setChosen(sticker)}
                    >
                      <img src={stickerPicture(sticker.code)} width={56} height={56} alt="" />
                    </button>
                  ))}
                </div>
                {chosen && (
                  <div class="builtin-sticker-confirm">
                    <img src={stickerPicture(chosen.code)} width={80} height={80} alt={chosen.name} />
                    <button type="button" disabled={props.busy || props.sendDisabled} onClick={() => props.onSticker(chosen.id)}>
                      {props.busy ? "Отправка…" : "Отправить стикер"}
                    </button>
                    {props.onScheduleSticker && (
                      <button type="button" disabled={props.busy || props.sendDisabled} onClick={() => props.onScheduleSticker?.(chosen.id)}>
                        Запланировать стикер
                      </button>
                    )}
                  </div>
                )}
                <p class="composer-picker-credit">
                  {ART_ATTRIBUTION} ·{" "}
                  <a
                    href="#"
                    onClick={(e) => {
                      e.preventDefault();
                      setLicence(licence === "art" ? null : "art");
                    }}
                  >
                    Лицензия
                  </a>
                  <br />
                  {ART_AUTHORS}
                </p>
                {licence === "art" && <pre class="composer-picker-licence">{ART_LICENCE}</pre>}
              </>
            )}
            {tab === "mine" && <MyStickersTab {...tabProps} />}
            {tab === "packs" && <StickerPacksTab {...tabProps} />}
          </div>
        </>
      )}
      {props.error && <p role="alert">{props.error}</p>}
    </div>
  );
}
