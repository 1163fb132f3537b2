/**
 * Personal stickers ("Мои"), their animations, and the pictures of stickers
 * in messages, packs and the queue. Every sticker record from the server is
 * checked here once; every picture is checked, verified and counted against
 * the preview budget before it is shown; nothing that fails is decoded.
 *
 * Records (records.ts)
 *   Sticker {id, name, width, height, size, created_at ("" when absent), animation}
 *   readSticker(value) -> Sticker          one server item; StickerDataError
 *                                          "Сервер вернул некорректный стикер" on any fault
 *                                          (media_type, when given, must be "image/png")
 *   readStickerList(value) -> Sticker[]    an array of at most 200 ("Не удалось прочитать
 *                                          библиотеку стикеров"), each through readSticker
 *   readMessageSticker(value) -> Sticker | null   a message's `custom_sticker`; malformed -> null
 *   readStickerUsage(value) -> {active_count, retained_bytes}
 *   stickerNameOf(text) -> string | null   trimmed, 1..64 code points, no U+0000-U+001F, U+007F
 *   validateAnimationMetadata(value) -> AnimationMetadata | null   null/undefined = still;
 *                                          invalid -> ANIMATION_METADATA_INVALID
 *   StickerSource: {kind: "owner", stickerId} | {kind: "scheduled", scheduledId, bindingId}
 *                | {kind: "channel", channelId, messageId}
 *                | {kind: "conversation", conversationId, messageId}
 *                | {kind: "retained", bindingId} | {kind: "share", shareId, stickerId}
 *   stickerSourcePath(source) -> API path of the still picture (no "/api");
 *                                          anything else -> "Стикер недоступен"
 *   stickerAnimationPath(source) -> API path of the animation ("/sticker-animation" for
 *                                          retained and scheduled, else "/file" -> "/animation")
 *   Limits: STICKER_MAX_BYTES, STICKER_MAX_SIDE, MY_STICKERS_MAX, STICKER_NAME_MAX,
 *           ANIMATION_LIMITS. Errors: StickerDataError (message = the text to show).
 *
 * Checks (checks.ts)
 *   isAnimationContainer(file) -> Promise<boolean>   GIF, or animated WebP (chunks walked)
 *   validateStillSticker(file, fromEditor) -> Promise<{type, width, height}>
 *                                          PNG/WebP, 1 byte..2 MiB, one frame, <= 2048 px and
 *                                          4 Mpx; fromEditor: 8-bit RGBA PNG <= 512 px
 *
 * Calls (api.ts), all bound to the account they started for
 *   listMyStickers(signal?) -> Sticker[]               GET "/stickers"
 *   getStickerUsage(signal?) -> StickerUsage            GET "/stickers/usage"
 *   createSticker(file, name, signal?) -> Sticker       POST "/stickers?name=", raw body
 *   deleteSticker(id, signal?) -> void                  DELETE "/stickers/{id}"
 *   fetchStickerPicture(source, signal?) -> verified PNG Blob (2 MiB, 30 s, still rules
 *                                          from the editor, then verifyImageBlob)
 *   fetchStickerBytes(path, cap, tooLargeText, signal?) -> the raw bytes of any sticker path
 *
 * Animations (animation.ts, player.ts)
 *   parseAnimation(file) -> AnimationCost   GIF or WebP walked whole; any fault ->
 *                                          ANIMATION_METADATA_INVALID
 *   importAnimation(file, name, signal?) -> Sticker     POST "/sticker-animations?name="
 *   fetchAnimation(source, metadata, signal?) -> {blob, cost}   one-loop WebP equal to metadata
 *   AnimationPlayer: play(blob, cost), stop(), active — one playing animation page-wide
 *
 * Views
 *   <StickerImage source name identity size?=144 />   a still sticker, loaded near the viewport
 *   <StickerPoster source name identity size?=96 />   the still poster of any sticker
 *   <AnimatedSticker source animation name identity size?=144 />   play once on request
 *   <StickerView source sticker size? />               chooses the animated or the still view
 *   <MyStickers accountId busy error onSticker onAnimationImport sendDisabled onSchedule? />
 *                                                     the "Мои" library
 *   <MyStickersPicker ... />                           "Мои" as a composer tool (composerTool.tsx)
 *   The eraser (eraser.ts) and exportSticker live with the photo editor's sticker mode.
 */
export * from "./records.ts";
export * from "./checks.ts";
export * from "./api.ts";
