// Forwarding, saved copies and the saved list ("Избранное").
//   listSaved({before, limit, signal})   a page {items, next_cursor} of checked saved items
//   deleteSaved(id, signal)              removes one saved item
//   fetchRetainedMedia(item, signal)     the bytes of retained media, exactly its size
//   loadForwardTargets(signal)           {key, label, description, target} of every recipient
//   readSavedItem, readRetainedMedia, readSavedPage, readVideoCircleMeta, readVideoCircleRef
// The relay operations themselves (note, save, forward) and their receipts are
// in ../receipts (relayOperation, submitRelayOperation, lookupRelayReceipt).
export * from "./records.ts";
export * from "./transport.ts";
