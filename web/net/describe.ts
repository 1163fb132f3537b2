// The server's validation details in Russian.
import { isObject } from "./records.ts";

export const fieldLabels: Readonly<Record<string, string>> = Object.freeze({
  email: "Email",
  username: "Никнейм",
  display_name: "Имя",
  password: "Пароль",
  name: "Название",
  content: "Сообщение",
  invite_code: "Код приглашения",
  q: "Поиск",
});

const REQUEST_FAILED = "Не удалось выполнить запрос";

function hasText(value: unknown): value is string {
  return typeof value === "string" && /\S/.test(value);
}

/** One validation message of the server as a Russian phrase; first match wins. */
export function describeFieldProblem(message: string): string {
  if (/field required/i.test(message)) return "обязательное поле";
  if (/valid email/i.test(message)) return "укажите корректный email";
  let m = /at least (\d+) character/i.exec(message);
  if (m) return `минимум ${m[1]} символов`;
  m = /at most (\d+) character/i.exec(message);
  if (m) return `максимум ${m[1]} символов`;
  if (/match pattern|string_pattern_mismatch/i.test(message)) return "использованы недопустимые символы";
  if (/valid string|string_type/i.test(message)) return "ожидается текст";
  return "некорректное значение";
}

function fieldName(loc: unknown): string | null {
  if (!Array.isArray(loc)) return null;
  for (let i = loc.length - 1; i >= 0; i--) {
    const part = loc[i];
    if (typeof part === "string" && part !== "body") return part;
  }
  return null;
}

/** The Russian message for the JSON body of an error answer. */
export function describeApiError(body: unknown): string {
  if (!isObject(body) || !("detail" in body)) return REQUEST_FAILED;
  const detail = body.detail;
  if (hasText(detail)) return detail;
  if (!Array.isArray(detail)) return REQUEST_FAILED;
  const phrases: string[] = [];
  for (const entry of detail) {
    if (!isObject(entry)) continue;
    const msg = typeof entry.msg === "string" ? entry.msg : "";
    const field = fieldName(entry.loc);
    const label =
      field === null ? "Данные" : Object.prototype.hasOwnProperty.call(fieldLabels, field) ? fieldLabels[field] : "Поле";
    phrases.push(`${label}: ${describeFieldProblem(msg)}`);
  }
  return phrases.length > 0 ? phrases.join(". ") : "Проверьте введённые данные";
}
