// A channel row's menu for managers: settings, category and the moves up and down.
import { ArrowDown, ArrowUp, FolderInput, Settings, X } from "lucide-preact";
import type { MutableRef } from "preact/hooks";
import type { CategoryRecord, ChannelRecord } from "../../net";
import { usePopover } from "./usePopover";

export interface ChannelMenuProps {
  channel: ChannelRecord;
  categories: readonly CategoryRecord[];
  canMoveUp: boolean;
  canMoveDown: boolean;
  busy: boolean;
  opener: MutableRef<HTMLButtonElement | null>;
  onClose(): void;
  onSettings: (() => void) | null;
  onCategory(categoryId: string | null): void;
  onUp(): void;
  onDown(): void;
}

export function ChannelMenu(props: ChannelMenuProps) {
  const menu = usePopover(true, props.onClose, props.opener);
  const { channel } = props;
  const current = channel.category_id !== null && props.categories.some((c) => c.id === channel.category_id) ? channel.category_id : null;
  const act = (fn: () => void) => () => {
    props.onClose();
    props.opener.current?.focus();
    fn();
  };
  return (
    <div class="zv-menu zv-channel-menu" role="menu" ref={menu} aria-label={"Меню канала " + channel.name}>
      <div class="zv-menu-heading">
        <strong>#{channel.name}</strong>
        <button type="button" class="zv-icon-button" aria-label="Закрыть меню канала" onClick={act(() => {})}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <button type="button" role="menuitem" disabled={!props.onSettings} onClick={act(() => props.onSettings?.())}>
        <Settings size={15} aria-hidden="true" /> Настройки канала
      </button>
      <div class="zv-menu-group" role="group" aria-label="Переместить в категорию">
        <span class="zv-menu-label">
          <FolderInput size={15} aria-hidden="true" /> Переместить в категорию
        </span>
        <button type="button" role="menuitemradio" aria-checked={current === null} disabled={props.busy || current === null} onClick={act(() => props.onCategory(null))}>
          Без категории
        </button>
        {props.categories.map((c) => (
          <button
            type="button"
            role="menuitemradio"
            key={c.id}
            aria-checked={current === c.id}
            disabled={props.busy || current === c.id}
            onClick={act(() => props.onCategory(c.id))}
          >
            {c.name}
          </button>
        ))}
      </div>
      <button type="button" role="menuitem" disabled={props.busy || !props.canMoveUp} onClick={act(props.onUp)}>
        <ArrowUp size={15} aria-hidden="true" /> Выше
      </button>
      <button type="button" role="menuitem" disabled={props.busy || !props.canMoveDown} onClick={act(props.onDown)}>
        <ArrowDown size={15} aria-hidden="true" /> Ниже
      </button>
    </div>
  );
}
