import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, type SignInAnswer, type UserRecord } from "../../net";
import { SignInPage, type SignInDeps } from "./SignInPage";

const USER: UserRecord = { id: "0b7f3f0e-5d2a-4c1e-9f0a-1a2b3c4d5e6f", username: "anya", display_name: "Аня", avatar_color: null, is_admin: false };

let box: HTMLElement;
let deps: ReturnType<typeof fakeDeps>;
let signedIn: ReturnType<typeof vi.fn<(user: UserRecord) => void>>;

function fakeDeps() {
  const pending: { resolve: (a: SignInAnswer) => void; reject: (e: unknown) => void }[] = [];
  const call = () => new Promise<SignInAnswer>((resolve, reject) => pending.push({ resolve, reject }));
  return {
    pending,
    login: vi.fn<SignInDeps["login"]>(call),
    register: vi.fn<SignInDeps["register"]>(call),
    storeToken: vi.fn<SignInDeps["storeToken"]>(() => true),
  };
}

const $ = <T extends Element = HTMLInputElement>(sel: string) => box.querySelector<T>(sel) as T;
const type = (name: string, value: string) =>
  act(() => {
    const input = $(`input[name="${name}"]`);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const tab = (label: string) =>
  act(() => [...box.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === label)!.click());
const submit = () => act(() => void $("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
const settle = async (fn: () => void) => act(async () => {
  fn();
  await new Promise((r) => setTimeout(r, 0));
});

beforeEach(() => {
  localStorage.clear();
  box = document.createElement("div");
  document.body.append(box);
  deps = fakeDeps();
  signedIn = vi.fn<(user: UserRecord) => void>();
  act(() => render(<SignInPage onSignedIn={signedIn} deps={deps} />, box));
});
afterEach(() => {
  act(() => render(null, box));
  box.remove();
});

describe("the sign-in card", () => {
  it.each([
    ["displayName", "А", false],
    ["displayName", "Ан", true],
    ["username", "an", false],
    ["username", "an.na_b-1", true],
    ["username", "ан на", false],
    ["email", "anya", false],
    ["email", "anya@zanvo.example", true],
    ["password", "1234567", false],
    ["password", "12345678", true],
    ["password", "", false],
  ])("the %s field with %j is valid: %s", (name, value, valid) => {
    tab("Регистрация");
    type(name, value);
    expect($(`input[name="${name}"]`).checkValidity()).toBe(valid);
  });

  it("switching tabs keeps e-mail and password; only registration shows name and nickname", () => {
    const labels = () => [...box.querySelectorAll(".zv-auth-field span")].map((s) => s.textContent);
    expect(labels()).toEqual(["Почта", "Пароль"]);
    expect($("h2").textContent).toBe("Войти в Zanvo");
    expect($(".zv-auth-eyebrow").textContent).toBe("С возвращением");
    expect([$('input[name="password"]').placeholder, $('input[name="password"]').autocomplete]).toEqual(["Введите пароль", "current-password"]);
    type("email", "anya@zanvo.example");
    type("password", "secret-pass");
    tab("Регистрация");
    expect(labels()).toEqual(["Имя", "Никнейм", "Почта", "Пароль"]);
    expect($("h2").textContent).toBe("Создать аккаунт");
    expect($(".zv-auth-eyebrow").textContent).toBe("Новый профиль");
    expect([$('input[name="displayName"]').placeholder, $('input[name="username"]').placeholder]).toEqual(["Как к вам обращаться", "username"]);
    expect([$('input[name="password"]').placeholder, $('input[name="password"]').autocomplete]).toEqual(["Не менее 8 символов", "new-password"]);
    expect([$('input[name="email"]').value, $('input[name="password"]').value]).toEqual(["anya@zanvo.example", "secret-pass"]);
    expect(box.querySelector(".zv-auth-support")).toBeNull();
    tab("Вход");
    expect(labels()).toEqual(["Почта", "Пароль"]);
    expect($('input[name="email"]').value).toBe("anya@zanvo.example");
  });

  it("registers with the four values, busy meanwhile, then stores the token and hands over the user", async () => {
    tab("Регистрация");
    type("displayName", "Аня");
    type("username", "anya");
    type("email", "anya@zanvo.example");
    type("password", "secret-pass");
    submit();
    expect(deps.register).toHaveBeenCalledWith("anya@zanvo.example", "anya", "Аня", "secret-pass");
    const button = $<HTMLButtonElement>('button[type="submit"]');
    expect([button.textContent, button.disabled]).toEqual(["Подождите…", true]);
    submit(); // one request at a time
    expect(deps.register).toHaveBeenCalledTimes(1);
    await settle(() => deps.pending[0].resolve({ access_token: "tok", user: USER }));
    expect(deps.storeToken).toHaveBeenCalledWith("tok");
    expect(signedIn).toHaveBeenCalledWith(USER);
    expect([button.textContent, button.disabled]).toEqual(["Создать профиль", false]);
  });

  it.each([
    [new ApiError("Никнейм: минимум 3 символов", 422), "Никнейм: минимум 3 символов"],
    [new Error(""), "Не удалось войти"],
    ["not an error", "Не удалось войти"],
  ])("a failure (%s) shows %j and keeps the input", async (failure, message) => {
    type("email", "anya@zanvo.example");
    type("password", "secret-pass");
    submit();
    expect(deps.login).toHaveBeenCalledWith("anya@zanvo.example", "secret-pass");
    await settle(() => deps.pending[0].reject(failure));
    expect($('[role="alert"]').textContent).toBe(message);
    expect([$('input[name="email"]').value, $('input[name="password"]').value]).toEqual(["anya@zanvo.example", "secret-pass"]);
    expect($<HTMLButtonElement>('button[type="submit"]').textContent).toBe("Войти");
    expect(signedIn).not.toHaveBeenCalled();
  });

  it("a cancellation shows nothing; a token that cannot be stored does not sign in", async () => {
    submit();
    await settle(() => deps.pending[0].reject(new DOMException("Учётная запись изменилась", "AbortError")));
    expect(box.querySelector('[role="alert"]')).toBeNull();
    deps.storeToken.mockReturnValue(false);
    submit();
    await settle(() => deps.pending[1].resolve({ access_token: "tok", user: USER }));
    expect(signedIn).not.toHaveBeenCalled();
    expect($('[role="alert"]').textContent).toBe("Не удалось сохранить вход на этом устройстве");
  });

  it("the support block toggles the recovery instructions", () => {
    const forgot = $<HTMLButtonElement>(".zv-auth-forgot");
    expect($(".zv-auth-support p").textContent).toBe("Поддержка: @zanvo_support");
    expect(forgot.getAttribute("aria-expanded")).toBe("false");
    act(() => forgot.click());
    expect(forgot.getAttribute("aria-expanded")).toBe("true");
    expect($(".zv-auth-forgot-text").textContent).toBe(
      "Для восстановления обратитесь к @zanvo_support в Telegram. Укажите email или ник аккаунта. Никому не отправляйте старый пароль. После проверки получите одноразовую ссылку.",
    );
    const link = $<HTMLAnchorElement>(".zv-auth-forgot-text a");
    expect([link.target, link.rel]).toEqual(["_blank", "noopener noreferrer"]);
    act(() => forgot.click());
    expect(box.querySelector(".zv-auth-forgot-text")).toBeNull();
  });
});
