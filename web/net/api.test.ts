import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiRequest } from "./api.ts";
import { describeApiError, describeFieldProblem } from "./describe.ts";
import { ApiError, NetworkError } from "./errors.ts";
import { clearErrorSource, EMPTY_ERROR_STATE, errorStateFromFailure } from "./errorState.ts";
import { chatOrigin } from "./origin.ts";
import { CHAT_ROUTE_ORIGINS } from "./server.ts";
import { installFetch, json, outcome, resetAccount, text } from "./testKit.ts";
import { TOKEN_KEY, TokenStore } from "./tokens.ts";

const ruHost = new URL(CHAT_ROUTE_ORIGINS.ru).hostname;
const UNEXPECTED = `Сервер чата вернул неожиданный ответ. Попробуйте позже или откройте ${ruHost}.`;
const unexpected = { ok: false, name: "NetworkError", message: UNEXPECTED };

beforeEach(resetAccount);
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("apiRequest answers", () => {
  it.each([
    ["a 204 to a DELETE, whatever its type", "DELETE", () => new Response(null, { status: 204, headers: { "Content-Type": "text/html" } }), { ok: true, value: undefined }],
    ["a 205", "POST", () => new Response(null, { status: 205 }), { ok: true, value: undefined }],
    ["a JSON value", "GET", () => json(200, [1, "two"]), { ok: true, value: [1, "two"] }],
    ["a 200 HTML page", "GET", () => text(200, "<html></html>", "text/html"), unexpected],
    ["a 502 HTML page of a proxy", "GET", () => text(502, "<html>Bad gateway</html>", "text/html"), unexpected],
    ["a JSON type with broken JSON", "GET", () => text(200, "{", "application/json"), unexpected],
    ["a JSON type with invalid UTF-8", "GET", () => new Response(new Uint8Array([0x22, 0xff, 0x22]), { headers: { "Content-Type": "application/json" } }), unexpected],
    ["an error without detail", "GET", () => json(400, { error: "x" }), unexpected],
    ["an error that is a list", "GET", () => json(400, [{ detail: "x" }]), unexpected],
    [
      "a 500 with a charset and a text detail",
      "GET",
      () => json(500, { detail: "Сервис временно недоступен" }, { "Content-Type": "Application/JSON; charset=utf-8" }),
      { ok: false, name: "ApiError", message: "Сервис временно недоступен", status: 500 },
    ],
    [
      "a 422 whose entry names no field and an unknown problem",
      "POST",
      () => json(422, { detail: [{ loc: ["body"], msg: "Value error, weird" }] }),
      { ok: false, name: "ApiError", message: "Данные: некорректное значение", status: 422 },
    ],
  ])("%s", async (_, method, answer, expected) => {
    installFetch(answer);
    expect(await outcome(apiRequest("/x", { method }))).toEqual(expected);
  });

  it("sends to chatOrigin + /api with the bearer token and JSON type for text bodies only", async () => {
    const fake = installFetch(() => json(200, {}));
    await apiRequest("/spaces", { method: "POST", body: '{"name":"a"}' });
    TokenStore.write("tok-1");
    const form = new FormData();
    await apiRequest("/files/upload?x=1", { method: "POST", body: form });
    await apiRequest("/typed", { method: "POST", body: "a=1", headers: { "Content-Type": "text/plain" } });

    const seen = fake.calls.map(({ url, init }) => {
      const h = new Headers(init.headers);
      return [url, h.get("Content-Type"), h.get("Authorization")];
    });
    expect(seen).toEqual([
      [`${chatOrigin}/api/spaces`, "application/json", null],
      [`${chatOrigin}/api/files/upload?x=1`, null, "Bearer tok-1"],
      [`${chatOrigin}/api/typed`, "text/plain", "Bearer tok-1"],
    ]);
    expect(fake.calls[1].init.body).toBe(form);
  });

  it("a form-data upload waits up to 120 seconds, a plain call 20", async () => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const plain = outcome(apiRequest("/a"));
    const upload = outcome(apiRequest("/b", { method: "POST", body: new FormData() }));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await plain).toMatchObject({ ok: false, name: "NetworkError", message: expect.stringContaining("вовремя") });
    let settled = false;
    void upload.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(99_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await upload).toMatchObject({ ok: false, name: "NetworkError" });
  });
});

describe("apiRequest and the signed-in account", () => {
  it.each([
    ["an empty text detail", { detail: "" }, false],
    ["a blank text detail", { detail: "  \n" }, false],
    ["a list detail", { detail: [{ loc: ["body"], msg: "x" }] }, false],
    ["a proper text detail", { detail: "Сессия истекла" }, true],
  ])("a 401 with %s", async (_, body, signsOut) => {
    TokenStore.write("tok");
    installFetch(() => json(401, body));
    const result = await outcome(apiRequest("/auth/me"));
    if (signsOut) {
      expect(result).toEqual({ ok: false, name: "ApiError", message: "Сессия истекла", status: 401 });
      expect(localStorage.getItem(TOKEN_KEY)).toBeNull();
    } else {
      expect(result).toEqual(unexpected);
      expect(localStorage.getItem(TOKEN_KEY)).toBe("tok");
    }
  });

  it.each([
    ["a success", () => json(200, { ok: true })],
    ["a late 401 for the replaced token", () => json(401, { detail: "Сессия истекла" })],
    ["a connection failure", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("an account change while waiting drops %s", async (_, answer) => {
    TokenStore.write("old");
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    installFetch(async () => {
      await gate;
      return answer();
    });
    const pending = outcome(apiRequest("/x"));
    await Promise.resolve();
    TokenStore.write("new");
    release();
    expect(await pending).toEqual({ ok: false, name: "AbortError", message: "Учётная запись изменилась" });
    expect(TokenStore.read()).toBe("new");
  });

  it("another window writing the same token again also cancels running calls", async () => {
    TokenStore.write("same");
    let release!: () => void;
    installFetch(() => new Promise<Response>((r) => (release = () => r(json(200, {})))));
    const pending = outcome(apiRequest("/x"));
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    window.dispatchEvent(new StorageEvent("storage", { key: TOKEN_KEY, storageArea: localStorage }));
    release();
    expect(await pending).toMatchObject({ name: "AbortError", message: "Учётная запись изменилась" });
  });

  it("a cancelled call fails with the caller's reason, before or after the answer", async () => {
    installFetch(() => json(200, {}));
    const before = new AbortController();
    before.abort();
    expect(await outcome(apiRequest("/x", { signal: before.signal }))).toMatchObject({ ok: false, name: "AbortError" });

    const during = new AbortController();
    installFetch(async () => {
      during.abort(new DOMException("Действие отменено", "AbortError"));
      return json(200, {});
    });
    expect(await outcome(apiRequest("/x", { signal: during.signal }))).toEqual({ ok: false, name: "AbortError", message: "Действие отменено" });
  });
});

describe("describeApiError", () => {
  it.each([
    [null, "Не удалось выполнить запрос"],
    [["detail"], "Не удалось выполнить запрос"],
    [{ message: "x" }, "Не удалось выполнить запрос"],
    [{ detail: 42 }, "Не удалось выполнить запрос"],
    [{ detail: "Канал не найден" }, "Канал не найден"],
    [{ detail: [] }, "Проверьте введённые данные"],
    [{ detail: ["text", 3] }, "Проверьте введённые данные"],
    [
      {
        detail: [
          { loc: ["body", "username"], msg: "String should have at least 3 characters" },
          { loc: ["body", "password"], msg: "Field required" },
        ],
      },
      "Никнейм: минимум 3 символов. Пароль: обязательное поле",
    ],
    [{ detail: [{ loc: ["query", "q", 0], msg: "x" }, { loc: ["body", "nickname"] }, "skip"] }, "Поиск: некорректное значение. Поле: некорректное значение"],
    [{ detail: [{ loc: "body", msg: "field required" }] }, "Данные: обязательное поле"],
    [{ detail: [{ loc: ["body", "constructor"], msg: "x" }] }, "Поле: некорректное значение"],
  ])("%j reads %j", (body, expected) => {
    expect(describeApiError(body)).toBe(expected);
  });

  it.each([
    ["field required", "обязательное поле"],
    ["value is not a valid email address", "укажите корректный email"],
    ["ensure this value has at least 8 characters", "минимум 8 символов"],
    ["String should have at most 32 characters", "максимум 32 символов"],
    ["string does not match pattern '^[a-z]+$'", "использованы недопустимые символы"],
    ["string_pattern_mismatch", "использованы недопустимые символы"],
    ["Input should be a valid string", "ожидается текст"],
    ["STRING_TYPE", "ожидается текст"],
    ["Field required; at least 3 characters", "обязательное поле"],
    ["something else", "некорректное значение"],
  ])("%j -> %j", (message, phrase) => {
    expect(describeFieldProblem(message)).toBe(phrase);
  });
});

describe("error state", () => {
  const offline = new NetworkError("Нет связи");
  const refused = new ApiError("Нет доступа", 403);
  it.each([
    ["a connectivity failure takes its source", EMPTY_ERROR_STATE, offline, { message: "Нет связи", source: "social-overview" }],
    ["a refusal has no source", EMPTY_ERROR_STATE, refused, { message: "Нет доступа", source: null }],
    ["a connectivity failure keeps a sourceless message", { message: "Нет доступа", source: null }, offline, { message: "Нет доступа", source: null }],
    ["a connectivity failure replaces another source's", { message: "Старое", source: "spaces" }, offline, { message: "Нет связи", source: "social-overview" }],
    ["a thrown non-error shows the fallback", EMPTY_ERROR_STATE, "boom", { message: "Не удалось обновить данные", source: null }],
    ["a cancellation never reaches the banner", { message: "Старое", source: "spaces" }, new DOMException("Действие отменено", "AbortError"), { message: "Старое", source: "spaces" }],
  ])("%s", (_, state, error, expected) => {
    expect(errorStateFromFailure(state, error, "social-overview")).toEqual(expected);
  });

  it("clears only the message of the source that recovered", () => {
    const state = { message: "Нет связи", source: "social-overview" };
    expect(clearErrorSource(state, "spaces")).toBe(state);
    expect(clearErrorSource(state, "social-overview")).toEqual({ message: "", source: null });
  });
});
