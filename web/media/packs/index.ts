/**
 * Personal sticker packs and pack offers. Every answer is checked once at the
 * boundary (records.ts); any fault refuses the whole answer with
 * "Некорректные данные набора". Creating a pack and installing an offer are
 * at-most-once operations with receipts (net/receipts, pack.ts).
 *
 * Records: readPackSticker, readPackSummary, readPack, readOfferSummary, readOffer,
 *   readFriends, the list readers, StickerSource with stickerSourcePath and
 *   stickerAnimationPath, packBytes.
 * Calls (transport.ts; 30 s, 65 s with a file; 2 MiB answers in < 8,192 pieces):
 *   listPacks, getPack, updatePack, deletePack, listPackStickers, listIncomingOffers,
 *   listOutgoingOffers, getOffer, offerPack, withdrawOffer, listFriends, fetchPoster.
 * Views:
 *   <StickerPacks accountId busy onSticker sendDisabled onSchedule? />  the packs tab
 *   <PackEditor pack accountId busy onSaved onClose />
 *   <PackOfferDialog pack | shareId accountId busy onInstalled onClose />
 */
export * from "./records.ts";
export * from "./transport.ts";
export { EDITOR_TEXTS, PackEditor, type PackEditorProps } from "./PackEditor.tsx";
export { OFFER_TEXTS, PackOfferDialog, type PackOfferDialogProps } from "./PackOfferDialog.tsx";
export { PACKS_TEXTS, StickerPacks, type StickerPacksProps } from "./StickerPacks.tsx";
