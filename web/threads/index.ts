// Thread records, requests and events, as the rest of the client uses them.
export * from "./records.ts";
export * from "./request.ts";
export * from "./api.ts";
export * from "./events.ts";
export * from "./operations.ts";
export * from "./replyList.ts";
