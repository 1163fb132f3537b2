// The forum's rules apart from the page: tags, the tag filter, the topic
// form with its operation id, and merging pages.
import type { ForumTopic, TopicFields } from "./api";

export const TITLE_MAX = 120;
export const CONTENT_MAX = 4000;
export const TAGS_TEXT_MAX = 164;
export const TAGS_MAX = 5;
export const TAG_FILTER_MAX = 32;
export const TOPIC_RELOAD_MS = 15_000;
export const ROOT_PREVIEW = 220;

/** The comma-separated parts, trimmed, empty ones dropped. */
export function parseTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t.length > 0);
}

/** The filter as it is stored and sent: trimmed and in lower case. */
export function tagFilter(input: string): string {
  return input.slice(0, TAG_FILTER_MAX).trim().toLowerCase();
}

export interface TopicForm {
  /** null for a new topic. */
  readonly editing: string | null;
  readonly title: string;
  readonly content: string;
  readonly tags: string;
  /** The same while the form is unchanged, so a repeated save is the same operation. */
  readonly operationId: string;
}

export type FormField = "title" | "content" | "tags";

export const newOperationId = (): string => crypto.randomUUID().toLowerCase();

export function emptyForm(makeId: () => string = newOperationId): TopicForm {
  return { editing: null, title: "", content: "", tags: "", operationId: makeId() };
}

export function editForm(topic: ForumTopic, makeId: () => string = newOperationId): TopicForm {
  return { editing: topic.id, title: topic.title, content: topic.root.content, tags: topic.tags.join(", "), operationId: makeId() };
}

/** A changed field is a new intent: a new operation id. */
export function changeField(form: TopicForm, field: FormField, value: string, makeId: () => string = newOperationId): TopicForm {
  if (form[field] === value) return form;
  return { ...form, [field]: value, operationId: makeId() };
}

/** The fields to send, or the reason the form cannot be saved. */
export function formFields(form: TopicForm): { fields: TopicFields } | { error: string } {
  const title = form.title.trim();
  const content = form.content.trim();
  if (title.length === 0) return { error: "Введите название темы" };
  if ([...title].length > TITLE_MAX) return { error: `Название длиннее ${TITLE_MAX} символов` };
  if (content.length === 0) return { error: "Напишите первое сообщение" };
  if ([...content].length > CONTENT_MAX) return { error: `Сообщение длиннее ${CONTENT_MAX} символов` };
  if (form.tags.length > TAGS_TEXT_MAX) return { error: `Теги длиннее ${TAGS_TEXT_MAX} символов` };
  const tags = parseTags(form.tags);
  if (tags.length > TAGS_MAX) return { error: `Не больше ${TAGS_MAX} тегов` };
  if (tags.some((t) => t.length > TAG_FILTER_MAX)) return { error: `Тег длиннее ${TAG_FILTER_MAX} символов` };
  return { fields: { title, content, tags } };
}

/** The next page after the shown ones, without topics already listed. */
export function appendTopics(shown: readonly ForumTopic[], next: readonly ForumTopic[]): ForumTopic[] {
  const known = new Set(shown.map((t) => t.id));
  return [...shown, ...next.filter((t) => !known.has(t.id))];
}

export function rootPreview(content: string): string {
  return [...content].slice(0, ROOT_PREVIEW).join("");
}

/** The topic's line under its title. */
export function topicMeta(topic: ForumTopic): string {
  let line = (topic.root.author.display_name || topic.root.author.username || "Участник") + " · ответов " + topic.root.reply_count;
  if (topic.root.unread_count > 0) line += " · новых " + topic.root.unread_count;
  return line;
}
