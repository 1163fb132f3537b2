// While any modal dialog or settings backdrop is open the root element carries
// "data-zv-modal", so the holiday overlay steps aside. Dialogs nest, so the
// marker counts its holders and goes with the last one.
const ATTRIBUTE = "data-zv-modal";
let holders = 0;

/** Marks a modal as open; the returned release (idempotent) unmarks it. */
export function holdModalMarker(doc: Document = document): () => void {
  holders++;
  doc.documentElement.setAttribute(ATTRIBUTE, "");
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders = Math.max(0, holders - 1);
    if (holders === 0) doc.documentElement.removeAttribute(ATTRIBUTE);
  };
}
