// Display texts and chart geometry of the administration panel.
import { sizeText } from "../../net/download.ts";

export const NA = "н/д";
export const NO_TIME = "Нет данных";
export const PAGE_SIZE = 50;
export const QUOTA_MAX_MB = 10_240;

export function timeText(value: string | null): string {
  if (value === null) return NO_TIME;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? NO_TIME : date.toLocaleString("ru-RU");
}

export function gib(bytes: number | null): string {
  return bytes === null ? NA : `${(bytes / 1024 ** 3).toFixed(1)} ГиБ`;
}

export function rate(value: number | null, unit: "кбит/с" | "мс" | "%"): string {
  if (value === null) return NA;
  return unit === "%" ? `${value.toFixed(1)}%` : `${value.toFixed(1)} ${unit}`;
}

export function storedText(bytes: number): string {
  return sizeText(bytes);
}

/** "first–last / total" of a user page; the first position is 0 when nothing matched. */
export function rangeText(offset: number, shown: number, total: number): string {
  const first = total === 0 ? 0 : offset + 1;
  const last = total === 0 ? 0 : Math.min(total, offset + shown);
  return `${first}–${last} / ${total}`;
}

export function pageButtons(offset: number, shown: number, total: number) {
  return { back: offset > 0, next: offset + shown < total };
}

/** Bar heights in percent of the busiest day, never below 2 (the divisor is at least 1). */
export function barHeights(messages: readonly number[]): number[] {
  const top = Math.max(1, ...messages);
  return messages.map((m) => Math.max(2, (100 * m) / top));
}

export const CHART = { width: 700, height: 150, grid: [10, 75, 140] } as const;

/** Polyline points of one series; samples without the value are skipped, never drawn as 0. */
export function linePoints(values: readonly (number | null)[]): string {
  const step = CHART.width / Math.max(1, values.length - 1);
  const points: string[] = [];
  values.forEach((v, i) => {
    if (v === null) return;
    points.push(`${round(step * i)},${round(140 - 1.3 * v)}`);
  });
  return points.join(" ");
}

const round = (n: number) => Math.round(n * 100) / 100;

/** The quota field as the request sends it: empty is the server default (null), else whole MiB. */
export function quotaFromField(text: string): number | null | undefined {
  const t = text.trim();
  if (t === "") return null;
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n <= QUOTA_MAX_MB ? n : undefined;
}

/** The user's quota in MiB for the field; empty for the server default. */
export function quotaToField(bytes: number | null): string {
  return bytes === null ? "" : String(Math.round(bytes / (1024 * 1024)));
}

export const AUDIT_TEXT: Readonly<Record<string, string>> = {
  password_reset_issued: "Создана ссылка восстановления",
  password_reset_completed: "Пароль изменён",
  admin_granted_local_cli: "Выданы права администратора",
};
export const auditText = (action: string) => (Object.hasOwn(AUDIT_TEXT, action) ? AUDIT_TEXT[action] : action);

const QUALITY: Readonly<Record<string, string>> = {
  excellent: "Отлично",
  good: "Хорошо",
  poor: "Плохо",
  lost: "Нет связи",
  unknown: "Нет оценки",
};
export const qualityText = (q: string) => (Object.hasOwn(QUALITY, q) ? QUALITY[q] : NA);

const SAMPLE_ERROR: Readonly<Record<string, string>> = {
  connect_failed: "Ошибка входа",
  reconnecting: "Переподключение",
  disconnected: "Обрыв",
  capture_failed: "Ошибка демонстрации",
};

export function sampleState(s: { fresh: boolean; connected: boolean; error: string | null }): string {
  if (!s.fresh) return "Устарело";
  if (!s.connected) return "Завершено";
  if (s.error !== null) return Object.hasOwn(SAMPLE_ERROR, s.error) ? SAMPLE_ERROR[s.error] : s.error;
  return "Подключён";
}

export function reportState(status: string): string {
  return status === "open" ? "Открыта" : status === "resolved" ? "Решена" : "Отклонена";
}
