// One stream of the call on a tile: the video, focus, full screen and
// picture-in-picture. A remote screen is received at the high layer while shown.
import "./viewer.css";
import { Maximize2, Minimize2, PanelsTopLeft, PictureInPicture2, Focus, X } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { ScreenShare } from "./engine";

export const FULL_SCREEN_FAILED = "Не удалось переключить полноэкранный режим";
export const PIP_UNSUPPORTED = "Картинка в картинке не поддерживается";
export const PIP_FAILED = "Не удалось открыть картинку в картинке";

export interface ScreenShareViewerProps {
  share: ScreenShare;
  focused: boolean;
  onToggleFocus(): void;
  onClose(): void;
  /** The engine's quality request for a remote stream. */
  requestQuality?(level: "preview" | "high"): void;
  doc?: Document;
}

export function shareCaption(share: Pick<ScreenShare, "isLocal" | "source" | "name">): string {
  if (share.source === "camera") return share.isLocal ? "Ваша камера" : `Камера ${share.name}`;
  return share.isLocal ? "Ваша демонстрация" : `${share.name} показывает экран`;
}

type PipVideo = HTMLVideoElement & { requestPictureInPicture?: () => Promise<unknown>; disablePictureInPicture?: boolean };

export function ScreenShareViewer(props: ScreenShareViewerProps) {
  const { share } = props;
  const doc = props.doc ?? document;
  const tile = useRef<HTMLDivElement>(null);
  const holder = useRef<HTMLDivElement>(null);
  const video = useRef<PipVideo | null>(null);
  const [size, setSize] = useState<string | null>(null);
  const [fullScreen, setFullScreen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const quality = useRef(props.requestQuality);
  quality.current = props.requestQuality;

  // Shown: the high layer; gone or replaced: back to the preview.
  useEffect(() => {
    if (share.isLocal) return;
    quality.current?.("high");
    return () => quality.current?.("preview");
  }, [share.id, share.isLocal]);

  useEffect(() => {
    const el = share.track.attach() as PipVideo;
    el.autoplay = true;
    el.playsInline = true;
    el.muted = share.isLocal || el.muted;
    el.className = "sv-video";
    const measure = () => {
      if (el.videoWidth > 0 && el.videoHeight > 0) setSize(`${el.videoWidth}×${el.videoHeight}`);
    };
    el.addEventListener("loadedmetadata", measure);
    el.addEventListener("resize", measure);
    holder.current?.append(el);
    video.current = el;
    setSize(null);
    measure();
    return () => {
      el.removeEventListener("loadedmetadata", measure);
      el.removeEventListener("resize", measure);
      share.track.detach(el);
      el.remove();
      if (video.current === el) video.current = null;
    };
  }, [share.track]);

  useEffect(() => {
    const follow = () => setFullScreen(doc.fullscreenElement !== null && doc.fullscreenElement === tile.current);
    follow();
    doc.addEventListener("fullscreenchange", follow);
    return () => doc.removeEventListener("fullscreenchange", follow);
  }, [doc]);

  const toggleFullScreen = async () => {
    setError(null);
    const el = tile.current;
    if (!el) return;
    try {
      if (doc.fullscreenElement === el) {
        await doc.exitFullscreen();
        return;
      }
      if (doc.fullscreenElement) await doc.exitFullscreen();
      await el.requestFullscreen();
    } catch {
      setError(FULL_SCREEN_FAILED);
    }
  };

  const pictureInPicture = async () => {
    setError(null);
    const el = video.current;
    const enabled = (doc as Document & { pictureInPictureEnabled?: boolean }).pictureInPictureEnabled === true;
    if (!el || typeof el.requestPictureInPicture !== "function" || !enabled || el.disablePictureInPicture) {
      setError(PIP_UNSUPPORTED);
      return;
    }
    try {
      await el.requestPictureInPicture();
    } catch {
      setError(PIP_FAILED);
    }
  };

  // A tool's presses stay with the tool: neither a click nor a double click reaches the tile.
  const tool = (title: string, run: () => void, icon: preact.ComponentChild, extra = "") => (
    <button
      type="button"
      class={"sv-tool" + extra}
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        run();
      }}
      onDblClick={(e) => e.stopPropagation()}
    >
      {icon}
    </button>
  );

  return (
    <figure class={"sv-viewer" + (props.focused ? " focused" : "")} aria-label={shareCaption(share)}>
      <div class="sv-tile" ref={tile} title="Дважды нажмите, чтобы развернуть" onDblClick={() => void toggleFullScreen()}>
        <div class="sv-video-holder" ref={holder} />
        <div class="sv-tools">
          {tool(props.focused ? "Вернуть панели" : "Сфокусироваться на трансляции", props.onToggleFocus, props.focused ? <PanelsTopLeft size={16} aria-hidden="true" /> : <Focus size={16} aria-hidden="true" />)}
          {tool("Картинка в картинке", () => void pictureInPicture(), <PictureInPicture2 size={16} aria-hidden="true" />)}
          {tool(
            fullScreen ? "Выйти из полноэкранного режима" : "На весь экран",
            () => void toggleFullScreen(),
            fullScreen ? <Minimize2 size={16} aria-hidden="true" /> : <Maximize2 size={16} aria-hidden="true" />,
            " sv-full",
          )}
          {tool("Скрыть трансляцию", props.onClose, <X size={16} aria-hidden="true" />)}
        </div>
      </div>
      <figcaption class="sv-caption">
        <span class="sv-live">LIVE</span>
        <span class="sv-name">{shareCaption(share)}</span>
        {size && <span class="sv-size">{size}</span>}
        {error && (
          <span class="sv-error" role="alert">
            {error}
          </span>
        )}
      </figcaption>
    </figure>
  );
}
