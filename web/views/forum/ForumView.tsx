// A forum channel: its topics with the tag filter and paging, the topic
// form, deletion, and opening a topic's thread.
import "./forum.css";
import { MessagesSquare, Plus, RefreshCw } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { AccountGuard, errorText, isAbortError } from "../../net";
import type { ComponentChildren } from "preact";
import type { ChannelRecord, UserRecord } from "../../net";
import type { ThreadRoot } from "../../threads";
import { ForumApi, type ForumCalls, type ForumTopic } from "./api";
import {
  appendTopics,
  changeField,
  CONTENT_MAX,
  editForm,
  emptyForm,
  formFields,
  rootPreview,
  TAG_FILTER_MAX,
  tagFilter,
  TAGS_TEXT_MAX,
  TITLE_MAX,
  TOPIC_RELOAD_MS,
  topicMeta,
  type FormField,
  type TopicForm,
} from "./forumModel";

export interface ForumProps {
  channel: ChannelRecord;
  user: UserRecord;
  spaceName: string;
  canModerate: boolean;
  /** Opens a topic's root message in the thread panel. */
  onOpenThread(root: ThreadRoot): void;
  /** A topic was marked read: the unread counts are read again. */
  onUnreadChange(): void;
  /** The channel's thread area, where a topic's replies open. */
  threadArea?: ComponentChildren;
}

const LOAD_FAILED = "Не удалось загрузить темы";
const SAVE_FAILED = "Не удалось сохранить тему";
const DELETE_FAILED = "Не удалось удалить тему";
const READ_FAILED = "Не удалось отметить тему прочитанной";

export function ForumView(props: ForumProps & { api?: ForumCalls }) {
  const { channel, user } = props;
  const api = props.api ?? ForumApi;
  const [topics, setTopics] = useState<ForumTopic[]>([]);
  const [next, setNext] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [tagInput, setTagInput] = useState("");
  const tag = tagFilter(tagInput);
  const [form, setForm] = useState<TopicForm | null>(null);
  const [formError, setFormError] = useState("");
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const seq = useRef(0);
  const snapshot = useRef(AccountGuard.snapshot());
  const live = useRef(true);
  const latest = useRef({ tag, next, topics });
  latest.current = { tag, next, topics };

  const current = () => live.current && AccountGuard.isCurrent(snapshot.current);

  /** The first page (replacing the list) or the next one (appended). */
  const load = async (more = false) => {
    const run = ++seq.current;
    const { tag: filter, next: cursor } = latest.current;
    if (more && cursor === null) return;
    setLoading(true);
    try {
      const page = await api.topics(channel.id, { tag: filter || undefined, before: more ? cursor : null });
      if (!current() || run !== seq.current) return;
      setTopics(more ? appendTopics(latest.current.topics, page.items) : page.items);
      setNext(page.next_before);
      setError("");
      setLoaded(true);
    } catch (failure) {
      if (!current() || run !== seq.current || isAbortError(failure)) return;
      setError(errorText(failure, LOAD_FAILED));
      setLoaded(true);
    } finally {
      if (current() && run === seq.current) setLoading(false);
    }
  };

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      seq.current += 1;
    };
  }, []);

  useEffect(() => {
    void load();
  }, [tag]);

  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") void load();
    }, TOPIC_RELOAD_MS);
    return () => clearInterval(timer);
  }, []);

  const canSend = channel.permissions?.send_messages !== false;
  const busy = saving || deleting;
  const mayManage = (t: ForumTopic) => t.root.author.id === user.id || props.canModerate;

  const open = async (topic: ForumTopic) => {
    props.onOpenThread({ kind: "channel", channel_id: channel.id, root_message_id: topic.root.id });
    try {
      await api.markRead(topic.id);
      if (!current()) return;
      setTopics((list) => list.map((t) => (t.id === topic.id ? { ...t, root_unread: false } : t)));
      props.onUnreadChange();
    } catch (failure) {
      if (current() && !isAbortError(failure)) setError(errorText(failure, READ_FAILED));
    }
  };

  const edit = (field: FormField, value: string) => {
    setForm((f) => (f ? changeField(f, field, value) : f));
    setFormError("");
  };

  const save = async (e: Event) => {
    e.preventDefault();
    if (!form || saving) return;
    const checked = formFields(form);
    if ("error" in checked) {
      setFormError(checked.error);
      return;
    }
    setSaving(true);
    setFormError("");
    try {
      const saved = form.editing
        ? await api.update(channel.id, form.editing, checked.fields)
        : await api.create(channel.id, checked.fields, form.operationId);
      if (!current()) return;
      setForm(null);
      void load();
      if (!form.editing) props.onOpenThread({ kind: "channel", channel_id: channel.id, root_message_id: saved.root.id });
    } catch (failure) {
      // The form stays as it was, with its operation id, so saving again repeats the same operation.
      if (current() && !isAbortError(failure)) setFormError(errorText(failure, SAVE_FAILED));
    } finally {
      if (current()) setSaving(false);
    }
  };

  const remove = async (topic: ForumTopic) => {
    if (deleting) return;
    setDeleting(true);
    try {
      await api.remove(topic.id);
      if (!current()) return;
      setConfirming(null);
      void load();
    } catch (failure) {
      if (current() && !isAbortError(failure)) setError(errorText(failure, DELETE_FAILED));
    } finally {
      if (current()) setDeleting(false);
    }
  };

  return (
    <section class="forum-view" aria-label={"Форум " + channel.name}>
      <header class="forum-header">
        <MessagesSquare size={20} class="forum-header-icon" aria-hidden="true" />
        <div class="forum-header-text">
          <h2 class="forum-header-name">{"Форум · " + channel.name}</h2>
          <p class="forum-header-topic">{channel.topic || "Отдельная тема для каждого обсуждения"}</p>
        </div>
        <button type="button" class="forum-tool" disabled={loading} onClick={() => void load()}>
          <RefreshCw size={15} aria-hidden="true" /> Обновить
        </button>
        <button
          type="button"
          class="forum-new"
          disabled={!canSend || busy}
          onClick={() => {
            setForm(emptyForm());
            setFormError("");
          }}
        >
          <Plus size={16} aria-hidden="true" /> Новая тема
        </button>
      </header>

      <div class="forum-main">
      <div class="forum-body">
        <label class="forum-filter">
          <span>Фильтр по тегу</span>
          <input
            type="search"
            aria-label="Фильтр по тегу"
            placeholder="например, релиз"
            maxLength={TAG_FILTER_MAX}
            value={tagInput}
            onInput={(e) => setTagInput(e.currentTarget.value)}
          />
        </label>

        {form && (
          <form class="forum-form" aria-labelledby="forum-form-title" onSubmit={save}>
            <h3 id="forum-form-title">{form.editing ? "Изменить тему" : "Новая тема"}</h3>
            <label>
              <span>Название</span>
              <input name="title" maxLength={TITLE_MAX} value={form.title} onInput={(e) => edit("title", e.currentTarget.value)} autoComplete="off" />
            </label>
            <label>
              <span>Первое сообщение</span>
              <textarea name="content" rows={4} maxLength={CONTENT_MAX} value={form.content} onInput={(e) => edit("content", e.currentTarget.value)} />
            </label>
            <label>
              <span>Теги (до 5, через запятую)</span>
              <input name="tags" maxLength={TAGS_TEXT_MAX} value={form.tags} onInput={(e) => edit("tags", e.currentTarget.value)} autoComplete="off" />
            </label>
            {formError && (
              <p class="forum-error" role="alert">
                {formError}
              </p>
            )}
            <div class="forum-form-actions">
              <button
                type="button"
                class="zv-button"
                disabled={saving}
                onClick={() => {
                  setForm(null);
                  setFormError("");
                }}
              >
                Отмена
              </button>
              <button type="submit" class="zv-button zv-button--primary" disabled={saving}>
                {saving ? "Сохраняем…" : "Сохранить"}
              </button>
            </div>
          </form>
        )}

        {error && (
          <p class="forum-error" role="alert">
            {error}
          </p>
        )}
        {!loaded && <p class="forum-hint">Загружаем темы…</p>}
        {loaded && topics.length === 0 && !error && <p class="forum-hint">Тем пока нет</p>}

        <ul class="forum-topics" aria-label="Темы">
          {topics.map((topic) => (
            <li key={topic.id} class={"forum-topic" + (topic.root_unread ? " forum-topic--unread" : "")} data-topic={topic.id}>
              <button type="button" class="forum-topic-open" onClick={() => void open(topic)}>
                <span class="forum-topic-title">
                  {topic.root_unread ? "● " : ""}
                  {topic.title}
                </span>
                {topic.tags.length > 0 && <span class="forum-topic-tags">{topic.tags.map((t) => "#" + t).join(" ")}</span>}
                <span class="forum-topic-preview">{rootPreview(topic.root.content)}</span>
                <span class="forum-topic-meta">{topicMeta(topic)}</span>
              </button>
              {mayManage(topic) && (
                <div class="forum-topic-actions">
                  {confirming === topic.id ? (
                    <>
                      <span class="forum-confirm" role="alert">
                        Удалить тему и все ответы?
                      </span>
                      <button type="button" class="zv-button zv-button--danger" disabled={deleting} onClick={() => void remove(topic)}>
                        Удалить тему
                      </button>
                      <button type="button" class="zv-button" disabled={deleting} onClick={() => setConfirming(null)}>
                        Не удалять
                      </button>
                    </>
                  ) : (
                    <>
                      <button
                        type="button"
                        class="forum-link"
                        disabled={busy}
                        onClick={() => {
                          setForm(editForm(topic));
                          setFormError("");
                        }}
                      >
                        Изменить
                      </button>
                      <button type="button" class="forum-link" disabled={busy} onClick={() => setConfirming(topic.id)}>
                        Удалить
                      </button>
                    </>
                  )}
                </div>
              )}
            </li>
          ))}
        </ul>
        {next !== null && (
          <button type="button" class="forum-more" disabled={loading} onClick={() => void load(true)}>
            Ещё темы
          </button>
        )}
      </div>
      {props.threadArea}
      </div>
    </section>
  );
}
