// The updater's card: a small trigger while nothing happens, a panel while a
// check, a download or a result needs showing. Renders nothing without the updater.
import "./update-card.css";
import { CircleCheck, Download, RefreshCw, TriangleAlert, X } from "lucide-preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { previewUpdater, type PreviewUpdater, type UpdateState } from "./updater";

const COLLAPSE_AFTER_CURRENT_MS = 2_500;
const LINK_LOST = "Связь с модулем обновления прервана";

export function UpdateCard({ class: className }: { class?: string }) {
  // One adapter per card, so the 15-second silent check runs once per card.
  const updater = useMemo(() => previewUpdater(), []);
  return updater ? <UpdateCardView updater={updater} class={className} /> : null;
}

interface CardText {
  title: string;
  detail: string;
  percent?: number;
}

function cardText(s: UpdateState, version: string): CardText | null {
  switch (s.state) {
    case "checking":
      return { title: "Проверяем обновления", detail: "Текущая версия " + version };
    case "available":
    case "downloading": {
      const percent = s.state === "downloading" ? Math.round(s.percent) : 0;
      return {
        title: "Скачиваем " + (s.version ? "версию " + s.version : "обновление"),
        detail: percent + "% · можно продолжать пользоваться приложением",
        percent,
      };
    }
    case "downloaded":
      return { title: "Версия " + s.version + " готова", detail: "Перезапустите приложение для установки" };
    case "current":
      return { title: "Установлена свежая версия", detail: "Zanvo Chat " + version };
    case "error":
      return { title: "Не удалось проверить обновление", detail: s.message || "Повторим проверку при следующем запуске" };
    default:
      return null;
  }
}

export function UpdateCardView({ updater, class: className }: { updater: PreviewUpdater; class?: string }) {
  const [state, setState] = useState<UpdateState>({ state: "idle" });
  const [expanded, setExpanded] = useState(false);
  const collapseTimer = useRef<number | undefined>(undefined);

  const show = (next: UpdateState) => {
    window.clearTimeout(collapseTimer.current);
    setState(next);
    if (next.state === "current") {
      collapseTimer.current = window.setTimeout(() => setExpanded(false), COLLAPSE_AFTER_CURRENT_MS);
    } else if (next.state !== "idle") {
      setExpanded(true);
    }
  };

  useEffect(() => {
    const off = updater.onUpdateState(show);
    return () => {
      off();
      window.clearTimeout(collapseTimer.current);
    };
  }, [updater]);

  const lost = () => show({ state: "error", message: LINK_LOST });
  const check = () => updater.checkForUpdates().catch(lost);
  const install = () => updater.restartAndInstall().catch(lost);

  const text = cardText(state, updater.version);
  if (!expanded || !text) {
    const quiet = state.state === "idle" || state.state === "current" || state.state === "error";
    return (
      <button
        type="button"
        class={"desktop-update-trigger" + (className ? " " + className : "")}
        title={"Проверить обновления · версия " + updater.version}
        aria-label={"Проверить обновления · версия " + updater.version}
        onClick={() => {
          setExpanded(true);
          // While a download runs, reopening the card must not start a second check.
          if (quiet) void check();
        }}
      >
        <RefreshCw size={16} aria-hidden="true" />
      </button>
    );
  }

  const failed = state.state === "error";
  return (
    <div class={"desktop-updater" + (failed ? " failed" : "") + (className ? " " + className : "")} role="status">
      <span class={"desktop-updater-icon" + (state.state === "checking" ? " spinning" : "")} aria-hidden="true">
        {state.state === "checking" || failed ? (
          failed ? (
            <TriangleAlert size={18} />
          ) : (
            <RefreshCw size={18} />
          )
        ) : state.state === "downloading" || state.state === "available" ? (
          <Download size={18} />
        ) : (
          <CircleCheck size={18} />
        )}
      </span>
      <div class="desktop-updater-text">
        <strong>{text.title}</strong>
        <span>{text.detail}</span>
        {text.percent !== undefined && (
          <span class="desktop-updater-progress" aria-hidden="true">
            <span style={{ width: Math.max(0, Math.min(100, text.percent)) + "%" }} />
          </span>
        )}
      </div>
      {state.state === "downloaded" ? (
        <button type="button" class="desktop-updater-action" onClick={() => void install()}>
          Перезапустить
        </button>
      ) : failed ? (
        <button type="button" class="desktop-updater-action" onClick={() => void check()}>
          Повторить
        </button>
      ) : (
        <button type="button" class="desktop-updater-close" title="Скрыть" aria-label="Скрыть" onClick={() => setExpanded(false)}>
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
