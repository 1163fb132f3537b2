// The queue panel's fixed texts and the labels of its rows and receipts.
import type { ScheduledReceipt } from "../../net/receipts/index.ts";

export const QUEUE_TITLE = "Отложенные сообщения";
export const QUEUE_INTRO = "Сообщения отправятся в выбранное время. Здесь можно проверить очередь или отменить отправку.";
export const QUEUE_LOADING = "Загружаем личную очередь…";
export const QUEUE_EMPTY = "Нет отложенных сообщений в этом разделе.";
export const LOAD_FAILED = "Не удалось загрузить очередь";
export const ACTION_FAILED = "Не удалось выполнить действие";
export const CHECK_FAILED = "Результат пока неизвестен";
export const STORED_UNREADABLE = "Не удалось прочитать квитанции";
export const STORED_TITLE = "Проверка сохранённых ключей";
export const STORED_NOTE = "Только чтение квитанций. После перезагрузки тела сообщений и вложения не отправляются повторно.";
export const REFETCH_FAILED =
  "Действие подтверждено квитанцией. Текущее состояние пока недоступно — обновите очередь позже.";
export const STALE_TEXT = "Аккаунт изменился. Откройте личную очередь заново.";
export const RESCHEDULE_NO_MEDIA = "Перенос не загружает вложения";
export const DELIVERED = "Доставка подтверждена сервером. Сообщение сохранено в исходном чате.";

export type QueueFilter = "active" | "terminal" | "all";
export const FILTERS: readonly [QueueFilter, string][] = [
  ["active", "Активные"],
  ["terminal", "Завершённые"],
  ["all", "Все"],
];

export const STATUS_LABELS: Record<string, string> = {
  pending: "Ожидает отправки",
  claimed: "Обрабатывается сервером",
  sent: "Отправлено",
  cancelled: "Отменено",
  failed: "Не отправлено",
};

export const FAILURE_LABELS: Record<string, string> = {
  authorization_changed: "Авторизация изменилась",
  send_unavailable: "Отправка в этот чат недоступна",
  reply_unavailable: "Исходное сообщение для ответа недоступно",
  media_unavailable: "Вложение недоступно",
  content_expired: "Срок опроса или встречи истёк",
  expired: "Срок отправки истёк",
  retry_exhausted: "Не удалось доставить после повторных попыток сервера",
};

const EFFECT_LABELS: Record<string, string> = {
  created: "Расписание сохранено",
  rescheduled: "Время изменено",
  cancelled: "Отмена подтверждена",
  queued_now: "Поставлено на отправку — доставка ещё не подтверждена",
};

export function receiptLine(receipt: ScheduledReceipt): string {
  return `${EFFECT_LABELS[receipt.effect] ?? receipt.effect}. Квитанция действия: версия ${receipt.revision}, не текущая версия записи.`;
}

export type ConfirmKind = "cancel" | "send_now";

export const CONFIRM_TEXTS: Record<ConfirmKind, { question: string; note: string; confirm: string }> = {
  cancel: {
    question: "Отменить запланированную отправку?",
    note: "Сообщение не появится в чате, если отмена успеет раньше доставки.",
    confirm: "Подтвердить отмену сообщения",
  },
  send_now: {
    question: "Поставить сообщение на отправку сейчас?",
    note: "Это запрос серверу. Доставка будет проверена отдельно и может быть недоступна.",
    confirm: "Подтвердить отправку сейчас",
  },
};
export const CONFIRM_CHECK = "Проверить результат действия";
export const CONFIRM_KEEP = "Не менять";

export const usageLine = (active: number) => `Личная очередь · ${active}/100 активных`;
export const storedCheckLabel = (kind: string) => `Проверить результат: ${kind === "create" ? "создание" : "изменение"}`;
export const storedCheckName = (operationId: string) => `Проверить квитанцию: ${operationId}`;
