// The Unicode emoji picker, its own chunk: the component and its Russian data
// arrive only when the picker first opens. The data comes from the build
// (never a CDN); the component's own database lives only while it is open,
// and its favourites and skin tone are never written.
import Picker from "emoji-picker-element/picker.js";
import type Database from "emoji-picker-element/database.js";
import rawData from "emoji-picker-element-data/ru/emojibase/data.json?raw";
import { useEffect, useRef } from "preact/hooks";
import { fromUnifiedCode } from "./emoji";

export interface NativeEmojiPickerProps {
  /** Recent emoji as unified codes. */
  recent: readonly string[];
  onPick(emoji: string): void;
}

const LOCALE = "ru";
const DATABASE_NAME = "emoji-picker-element-" + LOCALE;

const I18N = {
  categoriesLabel: "Категории эмодзи",
  emojiUnsupportedMessage: "Не удалось загрузить эмодзи",
  favoritesLabel: "Недавние",
  loadingMessage: "Загрузка эмодзи",
  networkErrorMessage: "Не удалось загрузить эмодзи",
  regionLabel: "Эмодзи",
  searchDescription: "Стрелки вверх и вниз выбирают найденное, Enter вставляет.",
  searchLabel: "Поиск эмодзи",
  searchResultsLabel: "Найдено эмодзи",
  skinToneDescription: "Стрелки вверх и вниз выбирают оттенок, Enter подтверждает.",
  skinToneLabel: "Оттенок кожи: {skinTone}",
  skinTonesLabel: "Оттенки кожи",
  skinTones: ["Без оттенка кожи", "Светлый оттенок", "Умеренно светлый оттенок", "Средний оттенок", "Умеренно тёмный оттенок", "Тёмный оттенок"],
  categories: {
    custom: "Недавние",
    "smileys-emotion": "Смайлы и люди",
    "people-body": "Люди",
    "animals-nature": "Животные и природа",
    "food-drink": "Еда и напитки",
    "travel-places": "Путешествия",
    activities: "Занятия",
    objects: "Предметы",
    symbols: "Символы",
    flags: "Флаги",
  },
};

let dataUrl: string | null = null;
/** One blob URL of the bundled data for the page's life. */
function emojiDataUrl(): string {
  dataUrl ??= URL.createObjectURL(new Blob([rawData], { type: "application/json" }));
  return dataUrl;
}

function dropDatabase(): Promise<void> {
  return new Promise((resolve) => {
    try {
      const request = indexedDB.deleteDatabase(DATABASE_NAME);
      request.onsuccess = request.onerror = request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

type Emoji = Awaited<ReturnType<Database["getEmojiByUnicodeOrName"]>>;

/** Keeps the component's database to reading: the page's recents stand in for its favourites. */
function quietDatabase(database: Database, recent: () => readonly string[]) {
  database.incrementFavoriteEmojiCount = () => Promise.resolve();
  database.setPreferredSkinTone = () => Promise.resolve();
  database.getPreferredSkinTone = () => Promise.resolve(0);
  database.getTopFavoriteEmoji = async (limit: number) => {
    const found: Emoji[] = [];
    for (const code of recent()) {
      const text = fromUnifiedCode(code);
      const emoji = text ? await database.getEmojiByUnicodeOrName(text) : null;
      if (emoji) found.push(emoji);
      if (found.length >= limit) break;
    }
    return found as never;
  };
}

const databaseOf = (picker: Picker) => (picker as unknown as { database?: Database }).database ?? null;

export default function NativeEmojiPicker(props: NativeEmojiPickerProps) {
  const host = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    let gone = false;
    let picker: Picker | null = null;
    // A database left by a window that closed mid-way would make the
    // component re-check its source; start from nothing instead.
    void dropDatabase().then(() => {
      if (gone || !host.current) return;
      picker = new Picker({ locale: LOCALE, dataSource: emojiDataUrl(), i18n: I18N, customEmoji: [] });
      picker.classList.add("native-emoji-picker", "dark");
      picker.addEventListener("emoji-click", (event) => {
        const unicode = (event as unknown as CustomEvent<{ unicode?: string }>).detail.unicode;
        if (typeof unicode === "string") latest.current.onPick(unicode);
      });
      host.current.appendChild(picker);
      queueMicrotask(() => {
        const database = picker && databaseOf(picker);
        if (database) quietDatabase(database, () => latest.current.recent);
      });
      const search = () => picker?.shadowRoot?.querySelector<HTMLInputElement>("input.search");
      const focusSearch = () => {
        const input = search();
        if (!input) return false;
        input.placeholder = "Найти эмодзи";
        input.focus();
        return true;
      };
      let tries = 0;
      const wait = () => {
        if (gone || focusSearch() || ++tries > 50) return;
        setTimeout(wait, 20);
      };
      wait();
    });
    return () => {
      gone = true;
      if (picker) {
        picker.remove();
        // The element closes its database as it leaves; the deletion waits for that.
        void dropDatabase();
      }
    };
  }, []);

  return <div ref={host} class="native-emoji-host" />;
}
