// The community menu in the side bar's header: the invite, channel creation
// for managers and the sections of the community settings.
import { Check, ChevronDown, FolderTree, Hash, Link2, MessagesSquare, Settings, Smile, Users, Volume2 } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import type { SpaceRecord } from "../../net";
import { usePopover } from "./usePopover";

export type NewChannelKind = "text" | "voice" | "forum";
/** The sections of the community settings the menu opens. */
export type CommunitySettingsSection = "overview" | "categories" | "emoji" | "roles";

export interface CommunityMenuProps {
  space: SpaceRecord;
  mayManage: boolean;
  isOwner: boolean;
  inviteCopied: boolean;
  onCopyInvite(): void;
  onCreateChannel(kind: NewChannelKind): void;
  /** Absent while the community settings are not mounted. */
  onOpenSettings?: ((section: CommunitySettingsSection) => void) | null;
}

export function CommunityMenu(props: CommunityMenuProps) {
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  const menu = usePopover(open, () => setOpen(false), opener);
  const pick = (fn: () => void) => () => {
    setOpen(false);
    opener.current?.focus();
    fn();
  };
  const settings = props.onOpenSettings;
  const section = (label: string, which: CommunitySettingsSection, Icon: typeof Hash) =>
    settings && (
      <button type="button" role="menuitem" onClick={pick(() => settings(which))}>
        <Icon size={16} aria-hidden="true" /> {label}
      </button>
    );
  const create = (label: string, kind: NewChannelKind, Icon: typeof Hash) => (
    <button type="button" role="menuitem" onClick={pick(() => props.onCreateChannel(kind))}>
      <Icon size={16} aria-hidden="true" /> {label}
    </button>
  );
  return (
    <header class="zv-space-header zv-menu-anchor">
      <button
        type="button"
        ref={opener}
        class="zv-space-menu-button"
        aria-label={"Меню сервера " + props.space.name}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span class="zv-space-titles">
          <span class="zv-space-name" title={props.space.name}>
            {props.space.name}
          </span>
          <span class="zv-space-sub">Ваше сообщество</span>
        </span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open && (
        <div class="zv-menu zv-space-menu" role="menu" ref={menu} aria-label={"Меню сервера " + props.space.name}>
          {props.space.invite_code && (
            <button type="button" role="menuitem" onClick={props.onCopyInvite}>
              {props.inviteCopied ? <Check size={16} aria-hidden="true" /> : <Link2 size={16} aria-hidden="true" />}
              {props.inviteCopied ? "Код скопирован" : "Скопировать приглашение"}
            </button>
          )}
          {props.mayManage && (
            <>
              {create("Создать текстовый канал", "text", Hash)}
              {create("Создать форумный канал", "forum", MessagesSquare)}
              {create("Создать голосовой канал", "voice", Volume2)}
              {section("Категории каналов", "categories", FolderTree)}
              {section("Настройки сервера", "overview", Settings)}
              {section("Эмодзи и звуки", "emoji", Smile)}
              {props.isOwner && section("Роли и участники", "roles", Users)}
            </>
          )}
        </div>
      )}
    </header>
  );
}
