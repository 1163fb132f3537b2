// The bar over a message list while messages of its scope are selected.
import { useEffect, useState } from "preact/hooks";
import { RelayActions } from "./RelayActions.tsx";
import { selections } from "./selection.ts";
import { useSelection } from "./useSelection.ts";
import "./relay.css";

export interface SelectionToolbarProps {
  accountId: string;
  /** The selection scope (see `selectionScope`). */
  scope: string;
}

export function SelectionToolbar({ accountId, scope }: SelectionToolbarProps) {
  const { list } = useSelection(scope);
  const [status, setStatus] = useState("");
  // A selection belongs to the view that shows it.
  useEffect(() => () => selections.clear(scope), [scope]);
  useEffect(() => {
    if (list.length > 0) setStatus("");
  }, [list.length > 0]);
  const hidden = list.length === 0 && status === "";
  return (
    <div class="selection-toolbar" role="toolbar" aria-label="Выбранные сообщения" hidden={hidden}>
      {list.length > 0 && <span class="selection-count">Выбрано: {list.length}</span>}
      <RelayActions accountId={accountId} sources={list} lockKey={scope} onClear={() => selections.clear(scope)} onStatus={setStatus} />
    </div>
  );
}
