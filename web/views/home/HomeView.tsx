// The personal section: the side list (friends navigation, folders, the
// conversations) in the workspace's side bar, and the open conversation or
// the overview panel in the content.
import "./home.css";
import { MessagesSquare, Pencil, Plus, Search, UserPlus, Users, X } from "lucide-preact";
import { createPortal } from "preact/compat";
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import type { HomeViewProps } from "../../workspace/homeProps";
import { isOnline, type Presence } from "../../workspace/presence";
import { HomeController, type FolderChoice, type HomeControllerOptions } from "./homeController";
import { ConversationPane } from "./ConversationPane";
import { FolderEditor } from "./FolderEditor";
import { badgeText, conversationName, type ConversationEntry } from "./overview";
import { ConversationAvatar, presenceLine, presenceOf } from "./people";
import { FriendsPage } from "../friends/FriendsPage";
import { CreateGroupDialog, GroupDetails, GroupMembersDialog } from "../friends/GroupDialogs";
import type { FriendsMode } from "../friends/friends";

export type HomeViewExtras = { controllerOptions?: Partial<HomeControllerOptions> };

function useHome(controller: HomeController) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const off = controller.subscribe(() => rerender(undefined));
    controller.start();
    return () => {
      off();
      controller.dispose();
    };
  }, [controller]);
  return controller.state;
}

const sameChoice = (a: FolderChoice, b: FolderChoice) => a.kind === b.kind && (a.kind !== "folder" || (b.kind === "folder" && a.name === b.name));

function secondLine(c: ConversationEntry, presence: Presence | undefined): string {
  const first = c.is_group ? `${c.participants.length} участников` : presenceLine(presence);
  return c.last_message ? `${first} · ${c.last_message.content}` : first;
}

export function HomeView(props: HomeViewProps & HomeViewExtras) {
  const { user } = props;
  const latest = useRef(props);
  latest.current = props;
  const controller = useMemo(
    () =>
      new HomeController({
        user,
        onPresence: (found) => latest.current.onPresence(found),
        onOpenConversation: (id) => latest.current.onOpenConversation(id),
        startCall: props.startCall ? (id, name, notify) => latest.current.startCall!(id, name, notify) : undefined,
        ...props.controllerOptions,
      }),
    [user.id],
  );
  const state = useHome(controller);
  const [editor, setEditor] = useState<{ name: string; ids: readonly string[] } | null | undefined>(undefined);
  const [mode, setMode] = useState<FriendsMode>("all");
  const [creating, setCreating] = useState(false);
  const [membersOpen, setMembersOpen] = useState(false);
  // Choosing a friends page closes the open conversation.
  const chooseMode = (next: FriendsMode) => {
    setMode(next);
    controller.select(null);
  };
  const refresh = () => controller.refresh(true);
  const messageFriend = (userId: string) => void controller.openWithFriend(userId);
  const callFriend = async (userId: string) => {
    await controller.openWithFriend(userId);
    if (controller.state.selected && !controller.state.selected.is_group && controller.state.selected.user.id === userId) await controller.call();
  };

  // Refresh signals, unread signals, incoming calls and notification targets from the workspace.
  const refreshSeen = useRef(props.socialRefresh);
  useEffect(() => {
    if (props.socialRefresh === refreshSeen.current) return;
    refreshSeen.current = props.socialRefresh;
    void controller.refresh(true);
  }, [props.socialRefresh]);
  useEffect(() => {
    const s = props.unreadSignal;
    if (s) controller.unreadSignal(s.conversationId, s.unreadCount);
  }, [props.unreadSignal]);
  useEffect(() => {
    if (props.incomingCall) void controller.incomingCall(props.incomingCall, props.onIncomingCallTaken);
  }, [props.incomingCall]);
  useEffect(() => {
    if (props.target) void controller.openTarget(props.target.id);
  }, [props.target?.sequence]);

  const conversations = state.overview.conversations;
  const folderGone = state.folder.kind === "folder" && !state.folders.some((f) => state.folder.kind === "folder" && f.name === state.folder.name);
  const choice: FolderChoice = folderGone ? { kind: "all" } : state.folder;
  const listed = controller.listed;
  const online = state.overview.friends.filter((f) => isOnline(presenceOf(props.presence, f.user.id, f.presence)));
  const unread = conversations.filter((c) => c.unread_count > 0);
  const selected = state.selected;
  const peerPresence = (c: ConversationEntry) => (c.is_group ? undefined : presenceOf(props.presence, c.user.id, c.presence));

  const chips: { label: string; choice: FolderChoice }[] = [
    { label: "Все", choice: { kind: "all" } },
    { label: "Новые", choice: { kind: "new" } },
    { label: "Группы", choice: { kind: "groups" } },
    ...state.folders.map((f) => ({ label: f.name, choice: { kind: "folder", name: f.name } as FolderChoice })),
  ];
  const ownFolder = choice.kind === "folder" ? state.folders.find((f) => f.name === choice.name) : undefined;

  const side = (
    <nav class="dm-side" aria-label="Люди">
      <div class="dm-side-head">
        <h2 class="zv-sidebar-title">Люди</h2>
        {props.onQuickSwitch && (
          <button type="button" class="dm-icon" title="Каналы и чаты (Ctrl+K)" aria-label="Быстрый переход" onClick={props.onQuickSwitch}>
            <Search size={16} aria-hidden="true" />
          </button>
        )}
      </div>
      {props.savedShown && (
        <div class="dm-saved-note">
          <p>Личные заметки и сохранённые копии</p>
          <button type="button" class="dm-link" onClick={() => props.onCloseSaved?.()}>
            К сообщениям
          </button>
        </div>
      )}
      <button type="button" class="dm-nav dm-create-group" onClick={() => setCreating(true)}>
        <Plus size={16} aria-hidden="true" /> Создать группу
      </button>
      <div class="dm-friends-nav">
        <button type="button" class="dm-nav" aria-pressed={!selected && mode === "online"} onClick={() => chooseMode("online")}>
          <Users size={16} aria-hidden="true" /> В сети <span class="dm-count">{online.length}</span>
        </button>
        <button type="button" class="dm-nav" aria-pressed={!selected && mode === "all"} onClick={() => chooseMode("all")}>
          <Users size={16} aria-hidden="true" /> Все друзья
        </button>
        <button type="button" class="dm-nav" aria-pressed={!selected && mode === "pending"} onClick={() => chooseMode("pending")}>
          <UserPlus size={16} aria-hidden="true" /> Заявки {state.overview.incoming.length > 0 && <span class="dm-count">{state.overview.incoming.length}</span>}
        </button>
        <button type="button" class="dm-nav" aria-pressed={!selected && mode === "add"} onClick={() => chooseMode("add")}>
          <Plus size={16} aria-hidden="true" /> Добавить друга
        </button>
      </div>
      <h2 class="zv-sidebar-title">Личные сообщения</h2>
      <div class="dm-chips" role="group" aria-label="Папки">
        {chips.map((chip) => (
          <button key={chip.label} type="button" class="dm-chip" aria-pressed={sameChoice(chip.choice, choice)} onClick={() => controller.chooseFolder(chip.choice)}>
            {chip.label}
          </button>
        ))}
        <button type="button" class="dm-chip dm-chip--tool" title="Новая папка" aria-label="Новая папка" onClick={() => setEditor(null)}>
          <Plus size={14} aria-hidden="true" />
        </button>
        {ownFolder && (
          <button type="button" class="dm-chip dm-chip--tool" title="Изменить папку" aria-label="Изменить папку" onClick={() => setEditor(ownFolder)}>
            <Pencil size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      <ul class="dm-list">
        {listed.map((c) => {
          const name = conversationName(c);
          const label = (c.is_group ? "Группа " : "Диалог с ") + name + (c.unread_count > 0 ? " · непрочитанных: " + c.unread_count : "");
          return (
            <li key={c.id}>
              <button type="button" class="dm-row" aria-label={label} aria-current={selected?.id === c.id ? "true" : undefined} onClick={() => controller.select(c.id)}>
                <ConversationAvatar conversation={c} size={34} presence={peerPresence(c)} />
                <span class="dm-row-text">
                  <span class="dm-row-name">{name}</span>
                  <span class="dm-row-line">{secondLine(c, peerPresence(c))}</span>
                </span>
                {c.unread_count > 0 && <span class="dm-badge">{badgeText(c.unread_count)}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      {state.loaded && listed.length === 0 && (
        <p class="zv-sidebar-hint">{conversations.length === 0 ? "Диалоги появятся здесь" : choice.kind === "new" ? "Всё прочитано" : "В папке пока нет чатов"}</p>
      )}
    </nav>
  );

  const content =
    selected && state.session ? (
      <ConversationPane
        key={state.session.conversationId}
        controller={controller}
        session={state.session}
        conversation={selected}
        user={user}
        banner={state.banner}
        calling={state.calling}
        presence={peerPresence(selected)}
        covered={props.savedShown}
        onMembers={selected.is_group ? () => setMembersOpen(true) : undefined}
      />
    ) : (
      <FriendsPage
        mode={mode}
        overview={state.overview}
        presence={props.presence}
        onMode={chooseMode}
        refresh={refresh}
        onMessage={messageFriend}
        onCall={(id) => void callFriend(id)}
      />
    );
  const overviewPanel = !selected && (
      <aside class="dm-details dm-details--overview" aria-label="Личные сообщения">
        <div class="dm-panel">
          <h3>
            В сети <span class="dm-count">{online.length}</span>
          </h3>
          {online.length === 0 ? (
            <p class="dm-hint">Здесь появятся друзья, когда они будут в сети.</p>
          ) : (
            <ul class="dm-panel-list">
              {online.slice(0, 5).map((f) => (
                <li key={f.id}>
                  <button type="button" class="dm-row" disabled={state.busyFriend === f.user.id} onClick={() => void controller.openWithFriend(f.user.id)}>
                    <ConversationAvatar
                      conversation={{ ...placeholderOf(f.user), id: f.id }}
                      size={32}
                      presence={presenceOf(props.presence, f.user.id, f.presence)}
                    />
                    <span class="dm-row-text">
                      <span class="dm-row-name">{f.user.display_name || f.user.username}</span>
                      <span class="dm-row-line">{presenceLine(presenceOf(props.presence, f.user.id, f.presence))}</span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div class="dm-panel">
          <h3>
            Непрочитанные <span class="dm-count">{unread.length}</span>
          </h3>
          <ul class="dm-panel-list">
            {unread.slice(0, 5).map((c) => (
              <li key={c.id}>
                <button type="button" class="dm-row" onClick={() => controller.select(c.id)}>
                  <ConversationAvatar conversation={c} size={32} presence={peerPresence(c)} />
                  <span class="dm-row-text">
                    <span class="dm-row-name">{conversationName(c)}</span>
                  </span>
                  <span class="dm-badge">{badgeText(c.unread_count)}</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
        {props.onQuickSwitch && (
          <button type="button" class="dm-switch" onClick={props.onQuickSwitch}>
            <MessagesSquare size={16} aria-hidden="true" /> Каналы и чаты <kbd>Ctrl K</kbd>
          </button>
        )}
      </aside>
    );

  const details = selected && !selected.is_group && (
    <aside class="dm-details" aria-label="Профиль собеседника">
      <button type="button" class="dm-link" onClick={() => window.dispatchEvent(new CustomEvent("zanvo:profile", { detail: { userId: selected.user.id, messageId: null } }))}>
        Открыть полный профиль
      </button>
      <div class="dm-card">
        <ConversationAvatar conversation={selected} size={72} presence={peerPresence(selected)} />
        <strong>{conversationName(selected)}</strong>
        <span class="dm-handle">@{selected.user.username}</span>
        <span class="dm-row-line">{presenceLine(peerPresence(selected))}</span>
      </div>
      <button type="button" class="dm-details-call" disabled={state.calling} onClick={() => void controller.call()}>
        Начать личный звонок
      </button>
      <button type="button" class="dm-link" onClick={() => controller.select(null)}>
        Открыть список друзей
      </button>
    </aside>
  );
  const groupDetails = selected && selected.is_group && (
    <aside class="dm-details" aria-label="Группа">
      <div class="dm-card">
        <ConversationAvatar conversation={selected} size={72} />
        <strong>{conversationName(selected)}</strong>
        <span class="dm-row-line">{selected.participants.length} участников</span>
      </div>
      <GroupDetails key={selected.id} group={selected} userId={user.id} refresh={refresh} onLeft={() => controller.select(null)} />
      <button type="button" class="dm-details-call" disabled={state.calling} onClick={() => void controller.call()}>
        Начать групповой звонок
      </button>
      <button type="button" class="dm-link" onClick={() => controller.select(null)}>
        Открыть список друзей
      </button>
    </aside>
  );

  return (
    <div class="dm-home" data-saved={props.savedShown ? "" : undefined}>
      {props.side ? createPortal(side, props.side) : side}
      <div class="dm-main" hidden={props.savedShown}>
        {content}
      </div>
      {!props.savedShown && (details || groupDetails || overviewPanel)}
      {creating && (
        <CreateGroupDialog
          friends={state.overview.friends}
          onCreated={async (id) => {
            await controller.refresh(true);
            controller.select(id);
          }}
          onClose={() => setCreating(false)}
        />
      )}
      {membersOpen && selected?.is_group && (
        <GroupMembersDialog group={selected} userId={user.id} refresh={refresh} onLeft={() => controller.select(null)} onClose={() => setMembersOpen(false)} />
      )}
      {state.error.message && (
        <div class="dm-notice" role="alert">
          <span>{state.error.message}</span>
          <button type="button" aria-label="Закрыть уведомление" title="Закрыть уведомление" onClick={() => controller.closeNotice()}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      )}
      {editor !== undefined && (
        <FolderEditor
          editing={editor}
          folders={state.folders}
          conversations={conversations}
          onSave={(name, ids) => controller.saveFolder(editor?.name ?? null, name, ids)}
          onDelete={(name) => controller.deleteFolder(name)}
          onClose={() => setEditor(undefined)}
        />
      )}
    </div>
  );
}

function placeholderOf(user: ConversationEntry["user"]): ConversationEntry {
  return { id: user.id, user, is_group: false, title: null, owner_id: null, participants: [user], last_message: null, unread_count: 0, presence: null };
}
