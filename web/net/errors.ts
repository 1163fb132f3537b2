// The two error classes of every chat-server call. Both carry a Russian
// message for display; ApiError also the status of the server's refusal.
import { ruRouteHost } from "./server.ts";

/** The answer never arrived, arrived too late, or was not a well-formed answer: transient. */
export class NetworkError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NetworkError";
  }
}

/** A well-formed error answer of the server; views branch on `status`. */
export class ApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

export const TIMEOUT_TEXT = "Сервер не ответил вовремя. Проверьте соединение или маршрут VPN и попробуйте снова.";

export function connectionFailedText(): string {
  return `Не удалось связаться с сервером чата. Проверьте интернет и попробуйте открыть запасной адрес ${ruRouteHost()}.`;
}

export function unexpectedAnswerText(): string {
  return `Сервер чата вернул неожиданный ответ. Попробуйте позже или откройте ${ruRouteHost()}.`;
}

export function timeoutError(): NetworkError {
  return new NetworkError(TIMEOUT_TEXT);
}

export function connectionFailed(): NetworkError {
  return new NetworkError(connectionFailedText());
}

/** The error's own message for the user, or `fallback` when it has none. */
export function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** Also what a record that fails its check at the boundary becomes. */
export function unexpectedAnswer(): NetworkError {
  return new NetworkError(unexpectedAnswerText());
}
