/**
 * Emoji, built-in stickers and community assets.
 *
 *   isEmojiText, insertEmoji           the emoji text rule; insertion over a selection
 *   readRecentEmoji, rememberRecentEmoji  recents per account ("zanvo:emoji-recents:v1:" + id)
 *   communityEmojiToken, splitEmojiTokens "[e:space:asset:name]" tokens
 *   BUILT_IN_STICKERS, builtInSticker   the 16 built-in stickers (pictures in stickers/, CC BY-SA 4.0)
 *   CommunityEmoji, MessageTextWithEmoji, CommunityEmojiPicker, CommunityAssetManager
 *   ComposerPicker                     the composer's emoji and sticker picker; the Unicode
 *                                      picker (NativeEmojiPicker) is a lazy chunk of its own
 *   fetchCommunityMedia lives in net/communityAssets.ts.
 */
export * from "./emoji";
export { CommunityEmoji, MessageTextWithEmoji, type CommunityEmojiProps } from "./CommunityEmoji";
export { CommunityEmojiPicker, type CommunityEmojiPickerProps } from "./CommunityEmojiPicker";
export { CommunityAssetManager, type CommunityAssetManagerProps } from "./CommunityAssetManager";
export { ComposerPicker, PICKER_TRIGGER, type ComposerPickerProps, type PickerMode } from "./ComposerPicker";
export { stickerPicture } from "./stickerArt";
export { fetchCommunityMedia } from "../../net";
