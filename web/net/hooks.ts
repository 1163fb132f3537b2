// Preact forms of the account guards.
import { useEffect, useState } from "preact/hooks";
import { AccountGuard, TokenStore, ViewOperationGuard } from "./tokens.ts";

/** The account revision; the view re-renders on every change of account. */
export function useAccountRevision(): number {
  const [revision, setRevision] = useState(() => TokenStore.revision);
  useEffect(() => {
    setRevision(TokenStore.revision);
    return AccountGuard.subscribe(setRevision);
  }, []);
  return revision;
}

/** The view's own guard, mounted with the view and unmounted with it. */
export function useViewOperationGuard(): ViewOperationGuard {
  const [guard] = useState(() => new ViewOperationGuard());
  useEffect(() => {
    guard.mount();
    return () => guard.unmount();
  }, [guard]);
  return guard;
}
