// The web client's door to the chat server. Views import from here.
export { abortableWait, abortError, abortReason, isAbortError, ACCOUNT_CHANGED, ACTION_CANCELLED } from "./abort.ts";
export { apiRequest, type ApiRequestInit } from "./api.ts";
export { ApiClient, PING_DEADLINE_MS, SERVER_NOT_RESPONDING } from "./client.ts";
export { COUNTRY_CODES, isKnownCountry } from "./countries.ts";
export { describeApiError, describeFieldProblem, fieldLabels } from "./describe.ts";
export {
  ACCOUNT_CHANGED_SHORT,
  DOWNLOAD_LIMIT,
  downloadFile,
  FILE_EMPTY,
  FILE_TOO_LARGE,
  FILE_UNAVAILABLE,
  IMAGE_PREVIEW_LIMIT,
  SIGN_IN_FIRST,
  sizeText,
} from "./download.ts";
export { sendChatMessage, UPLOAD_NOT_CONFIRMED, uploadAttachment, type ChatTarget, type UploadRecord } from "./upload.ts";
export {
  ApiError,
  errorText,
  NetworkError,
  TIMEOUT_TEXT,
  connectionFailedText,
  unexpectedAnswer,
  unexpectedAnswerText,
} from "./errors.ts";
export { clearErrorSource, EMPTY_ERROR_STATE, errorStateFromFailure, REFRESH_FAILED, type ErrorState } from "./errorState.ts";
export { useAccountRevision, useViewOperationGuard } from "./hooks.ts";
export { INVALID_IDENTIFIER, isUuid, pathId } from "./ids.ts";
export { chatOrigin, setChatOrigin } from "./origin.ts";
export * from "./records.ts";
export {
  chooseRoute,
  isHealthyAnswer,
  parseTraceCountry,
  preferredRoute,
  probeService,
  readRouteCache,
  ROUTE_CACHE_KEY,
  selectChatOrigin,
  serviceRouteSelector,
  ServiceRouteSelector,
  serviceUrl,
  writeRouteCache,
  type CountrySource,
  type RouteCacheRecord,
  type RouteSelection,
  type RouteState,
} from "./route.ts";
export * from "./server.ts";
export { openChannelSocket, openDirectSocket, openRealtimeSocket, openSocialSocket } from "./sockets.ts";
export {
  AccountGuard,
  createTokenStore,
  TOKEN_KEY,
  TokenStore,
  ViewOperationGuard,
  type AccountSnapshot,
  type TokenListener,
  type ViewOperation,
} from "./tokens.ts";
export {
  DEFAULT_DEADLINE_MS,
  RESPONSE_BODY_LIMIT,
  transportFetch,
  UPLOAD_DEADLINE_MS,
  type TransportInit,
} from "./transport.ts";
export * from "./communityApi.ts";
export * from "./communityAssets.ts";
export * from "./communityRecords.ts";
export * from "./messageRecord.ts";
export * from "./reads.ts";
export * from "./socketEcho.ts";
export * from "./socketFrames.ts";
export * from "./socketReconnect.ts";
export * from "./socketTyping.ts";
