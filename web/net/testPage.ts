// Page-state switches for unit tests: visibility and the browser's network state.

/** Makes the document hidden or visible and tells its listeners. */
export function setHidden(hidden: boolean, doc: Document = document) {
  Object.defineProperty(doc, "hidden", { configurable: true, get: () => hidden });
  Object.defineProperty(doc, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  doc.dispatchEvent(new Event("visibilitychange"));
}

/** Makes the browser report itself on- or offline and fires the matching event. */
export function setOnline(online: boolean, win: Window = window) {
  Object.defineProperty(win.navigator, "onLine", { configurable: true, get: () => online });
  win.dispatchEvent(new Event(online ? "online" : "offline"));
}
