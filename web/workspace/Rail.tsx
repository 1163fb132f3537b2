// The space rail: home, the user's communities with their unread marks, and
// the entries for creating and joining one.
import { Bookmark, CalendarClock, LogIn, Plus, ShieldCheck } from "lucide-preact";
import type { ComponentChildren } from "preact";
import type { SpaceRecord } from "../net";
import { UpdateCard } from "../shell/UpdateCard";
import { spaceInitials, type SpaceMarks } from "./model";

export interface RailProps {
  spaces: readonly SpaceRecord[];
  selectedSpaceId: string | null;
  home: boolean;
  marks(spaceId: string): SpaceMarks;
  isAdmin: boolean;
  onHome(): void;
  onSpace(spaceId: string): void;
  onCreate(): void;
  onJoin(): void;
  /** Present only when their features exist. */
  onScheduled?: (() => void) | null;
  onSaved?: (() => void) | null;
  callTools?: ComponentChildren;
  island?: ComponentChildren;
}

function RailButton(props: { label: string; active?: boolean; onClick(): void; children: ComponentChildren; class?: string }) {
  return (
    <div class={"zv-rail-item" + (props.active ? " active" : "")}>
      <span class="zv-rail-pill" aria-hidden="true" />
      <button
        type="button"
        class={"zv-rail-button " + (props.class ?? "")}
        aria-label={props.label}
        title={props.label}
        aria-current={props.active ? "page" : undefined}
        onClick={props.onClick}
      >
        {props.children}
      </button>
    </div>
  );
}

export function Rail(props: RailProps) {
  return (
    <nav class="zv-rail" aria-label="Пространства">
      <RailButton label="Друзья и личные сообщения" active={props.home} onClick={props.onHome} class="zv-rail-home">
        <img src="./zanvo-chat-v4-192.png" width={30} height={30} alt="" />
      </RailButton>
      {props.onScheduled && (
        <RailButton label="Отложенные сообщения" onClick={props.onScheduled}>
          <CalendarClock size={20} aria-hidden="true" />
        </RailButton>
      )}
      {props.onSaved && (
        <RailButton label="Избранное" onClick={props.onSaved}>
          <Bookmark size={20} aria-hidden="true" />
        </RailButton>
      )}
      <div class="zv-rail-separator" aria-hidden="true" />
      <div class="zv-rail-spaces">
        {props.spaces.map((space) => {
          const marks = props.marks(space.id);
          const active = !props.home && props.selectedSpaceId === space.id;
          return (
            <div key={space.id} class={"zv-rail-item" + (active ? " active" : "") + (marks.unread ? " unread" : "")}>
              <span class="zv-rail-pill" aria-hidden="true" />
              <button
                type="button"
                class="zv-rail-button zv-rail-space"
                aria-label={space.name + (marks.mentions > 0 ? ` · упоминаний: ${marks.mentions}` : marks.unread ? " · есть непрочитанные" : "")}
                title={space.name}
                aria-current={active ? "page" : undefined}
                onClick={() => props.onSpace(space.id)}
              >
                {spaceInitials(space.name)}
              </button>
              {marks.mentions > 0 && (
                <span class="zv-rail-badge" aria-hidden="true">
                  {Math.min(99, marks.mentions)}
                </span>
              )}
            </div>
          );
        })}
      </div>
      {props.callTools}
      <RailButton label="Создать сервер" onClick={props.onCreate} class="zv-rail-action">
        <Plus size={22} aria-hidden="true" />
      </RailButton>
      <RailButton label="Войти по коду" onClick={props.onJoin} class="zv-rail-action">
        <LogIn size={20} aria-hidden="true" />
      </RailButton>
      <div class="zv-rail-bottom">
        {props.island}
        {props.isAdmin && (
          <RailButton label="Админка" onClick={() => window.dispatchEvent(new Event("zanvo:open-admin"))} class="zv-rail-action">
            <ShieldCheck size={20} aria-hidden="true" />
          </RailButton>
        )}
        <UpdateCard class="zv-rail-updater" />
      </div>
    </nav>
  );
}

