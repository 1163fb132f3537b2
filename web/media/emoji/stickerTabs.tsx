// Seams of the sticker picker for the personal library ("Мои") and the packs
// ("Наборы"); each renders nothing until its feature replaces it.
export interface StickerTabProps {
  accountId: string;
  busy: boolean;
  sendDisabled: boolean;
  onCustomSticker(id: string): void;
  onScheduleCustomSticker?(id: string): void;
  /** "Импортировать анимацию" in "Мои": switch to the packs tab. */
  onImportAnimation?(): void;
}

export function MyStickersTab(_props: StickerTabProps) {
  return null;
}

export function StickerPacksTab(_props: StickerTabProps) {
  return null;
}
