// The sticker picker's personal library ("Мои") and packs ("Наборы"): both
// send by the custom sticker's id.
import { StickerPacks } from "../packs/StickerPacks";
import { MyStickers } from "../stickers/MyStickers";

export interface StickerTabProps {
  accountId: string;
  busy: boolean;
  sendDisabled: boolean;
  onCustomSticker(id: string): void;
  onScheduleCustomSticker?(id: string): void;
  /** "Импортировать анимацию" in "Мои": switch to the packs tab. */
  onImportAnimation?(): void;
}

export function MyStickersTab(props: StickerTabProps) {
  const schedule = props.onScheduleCustomSticker;
  return (
    <MyStickers
      accountId={props.accountId}
      busy={props.busy}
      error=""
      sendDisabled={props.sendDisabled}
      onSticker={(sticker) => props.onCustomSticker(sticker.id)}
      onAnimationImport={() => props.onImportAnimation?.()}
      onSchedule={schedule ? (sticker) => schedule(sticker.id) : undefined}
    />
  );
}

export function StickerPacksTab(props: StickerTabProps) {
  const schedule = props.onScheduleCustomSticker;
  return (
    <StickerPacks
      accountId={props.accountId}
      busy={props.busy}
      sendDisabled={props.sendDisabled}
      onSticker={(sticker) => props.onCustomSticker(sticker.id)}
      onSchedule={schedule ? (sticker) => schedule(sticker.id) : null}
    />
  );
}
