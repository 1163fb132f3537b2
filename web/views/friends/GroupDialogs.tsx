// Group creation ("Новая компания") and a group's details: members, the
// owner's rename and remove, and leaving. Each change reads the overview
// again; a failure keeps the title and the choice.
import { Crown, LogOut, UserMinus, X } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { useDialogKeys } from "../../media/dialogs/dialogStack";
import { AccountGuard, errorText } from "../../net";
import type { ConversationEntry, FriendEntry, PersonRecord } from "../home/overview";
import { UserNameLink } from "../people/UserNameLink";
import { friendsApi, type FriendsApi } from "./api";
import {
  canCreateGroup,
  canRenameGroup,
  createGroupLabel,
  GROUP_ACTION_FAILED,
  GROUP_CREATE_FAILED,
  GROUP_DEFAULT_TITLE,
  GROUP_MAX_FRIENDS,
  GROUP_MIN_FRIENDS,
  GROUP_TITLE_MAX,
  toggleMember,
} from "./friends";

const nameOf = (u: PersonRecord) => u.display_name || u.username;

export interface CreateGroupDialogProps {
  friends: readonly FriendEntry[];
  /** Reads the overview again and selects the new group. */
  onCreated(groupId: string): Promise<void>;
  onClose(): void;
  api?: FriendsApi;
}

export function CreateGroupDialog(props: CreateGroupDialogProps) {
  const api = props.api ?? friendsApi;
  const [title, setTitle] = useState(GROUP_DEFAULT_TITLE);
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const dialog = useRef<HTMLFormElement>(null);
  const close = () => {
    if (!busy) props.onClose();
  };
  useDialogKeys(dialog, close);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy || !canCreateGroup(title, chosen.length)) return;
    const snapshot = AccountGuard.snapshot();
    setBusy(true);
    setError("");
    try {
      const id = await api.createGroup(title.trim(), chosen);
      if (!AccountGuard.isCurrent(snapshot)) return;
      await props.onCreated(id);
      if (!AccountGuard.isCurrent(snapshot)) return;
      setChosen([]);
      setBusy(false);
      props.onClose();
    } catch (err) {
      if (!AccountGuard.isCurrent(snapshot)) return;
      setBusy(false);
      setError(errorText(err, GROUP_CREATE_FAILED));
    }
  };

  const full = chosen.length >= GROUP_MAX_FRIENDS;
  return (
    <div class="dm-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <form class="dm-folder-editor fr-group-dialog" role="dialog" aria-modal="true" aria-label="Новая компания" ref={dialog} onSubmit={submit}>
        <span class="fr-eyebrow">Новая групповая переписка</span>
        <h2>Новая компания</h2>
        <label class="dm-field">
          <span>Название</span>
          <input value={title} required maxLength={GROUP_TITLE_MAX} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
        <p class="fr-hint">Выберите 2–9 друзей. Они смогут выйти из группы в любой момент.</p>
        {props.friends.length < GROUP_MIN_FRIENDS && <p class="fr-hint">Для группы нужны хотя бы два друга.</p>}
        <div class="dm-folder-members">
          {props.friends.map((f) => {
            const on = chosen.includes(f.user.id);
            return (
              <label key={f.id} class="dm-folder-member">
                <input type="checkbox" checked={on} disabled={busy || (!on && full)} onChange={() => setChosen((c) => toggleMember(c, f.user.id))} />
                {nameOf(f.user)}
              </label>
            );
          })}
        </div>
        {error && (
          <p class="dm-field-problem" role="alert">
            {error}
          </p>
        )}
        <div class="dm-dialog-actions">
          <span class="dm-spacer" />
          <button type="button" disabled={busy} onClick={close}>
            Отмена
          </button>
          <button type="submit" class="primary" disabled={busy || !canCreateGroup(title, chosen.length)}>
            {createGroupLabel(chosen.length)}
          </button>
        </div>
      </form>
    </div>
  );
}

export interface GroupDetailsProps {
  group: ConversationEntry;
  userId: string;
  /** Reads the overview again. */
  refresh(): Promise<unknown>;
  /** The user left: the conversation closes. */
  onLeft(): void;
  api?: FriendsApi;
}

type Question = { kind: "remove"; member: PersonRecord } | { kind: "leave" };

export function GroupDetails(props: GroupDetailsProps) {
  const api = props.api ?? friendsApi;
  const { group, userId } = props;
  const owner = group.owner_id?.toLowerCase() === userId.toLowerCase();
  const [title, setTitle] = useState(group.title ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [question, setQuestion] = useState<Question | null>(null);
  // A rename read from the overview (by anyone) shows in the field.
  useEffect(() => setTitle(group.title ?? ""), [group.title]);

  const run = async (call: () => Promise<void>, after?: () => void) => {
    if (busy) return;
    const snapshot = AccountGuard.snapshot();
    setBusy(true);
    setError("");
    try {
      await call();
      if (!AccountGuard.isCurrent(snapshot)) return;
      setQuestion(null);
      after?.();
      await props.refresh();
    } catch (err) {
      if (AccountGuard.isCurrent(snapshot)) setError(errorText(err, GROUP_ACTION_FAILED));
    } finally {
      if (AccountGuard.isCurrent(snapshot)) setBusy(false);
    }
  };

  const rename = (e: Event) => {
    e.preventDefault();
    if (!owner || !canRenameGroup(title, group.title)) return;
    void run(() => api.renameGroup(group.id, title.trim()));
  };

  return (
    <div class="fr-group">
      <h3>Участники · {group.participants.length}</h3>
      <ul class="fr-members">
        {group.participants.map((p) => {
          const isOwner = p.id.toLowerCase() === group.owner_id?.toLowerCase();
          const self = p.id.toLowerCase() === userId.toLowerCase();
          return (
            <li key={p.id} class="fr-member">
              <UserNameLink user={p} />
              {isOwner && (
                <span class="fr-owner">
                  <Crown size={12} aria-hidden="true" /> создатель
                </span>
              )}
              {owner && !self && (
                <button
                  type="button"
                  class="fr-icon"
                  aria-label={"Убрать " + nameOf(p) + " из группы"}
                  title={"Убрать " + nameOf(p) + " из группы"}
                  disabled={busy}
                  onClick={() => setQuestion({ kind: "remove", member: p })}
                >
                  <UserMinus size={14} aria-hidden="true" />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {question && (
        <div class="fr-question" role="alertdialog" aria-label="Подтверждение">
          <p>{question.kind === "remove" ? "Убрать " + nameOf(question.member) + " из группы?" : "Выйти из группы? Переписка больше не будет доступна."}</p>
          <button
            type="button"
            class="fr-danger"
            disabled={busy}
            onClick={() =>
              question.kind === "remove" ? void run(() => api.removeGroupMember(group.id, question.member.id)) : void run(() => api.removeGroupMember(group.id, userId), props.onLeft)
            }
          >
            {question.kind === "remove" ? "Убрать" : "Выйти"}
          </button>
          <button type="button" class="fr-secondary" disabled={busy} onClick={() => setQuestion(null)}>
            Отмена
          </button>
        </div>
      )}
      {owner && (
        <form class="fr-rename" onSubmit={rename}>
          <label class="dm-field">
            <span>Название группы</span>
            <input value={title} maxLength={GROUP_TITLE_MAX} onInput={(e) => setTitle(e.currentTarget.value)} />
          </label>
          <button type="submit" class="fr-primary" disabled={busy || !canRenameGroup(title, group.title)}>
            Сохранить
          </button>
        </form>
      )}
      <button type="button" class="fr-leave" disabled={busy} onClick={() => setQuestion({ kind: "leave" })}>
        <LogOut size={14} aria-hidden="true" /> Выйти из группы
      </button>
      {error && (
        <p class="dm-field-problem" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function GroupMembersDialog(props: GroupDetailsProps & { onClose(): void }) {
  const dialog = useRef<HTMLDivElement>(null);
  useDialogKeys(dialog, props.onClose);
  return (
    <div class="dm-backdrop" onClick={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class="dm-folder-editor" role="dialog" aria-modal="true" aria-label="Участники группы" ref={dialog} tabIndex={-1}>
        <div class="fr-dialog-head">
          <h2>Участники группы</h2>
          <button type="button" class="fr-icon" aria-label="Закрыть" title="Закрыть" onClick={props.onClose}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
        <GroupDetails {...props} />
      </div>
    </div>
  );
}
