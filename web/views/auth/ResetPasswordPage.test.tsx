import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ApiError } from "../../net";
import { ResetPasswordPage } from "./ResetPasswordPage";

let box: HTMLElement;
let pending: { resolve: () => void; reject: (e: unknown) => void }[];
const deps = {
  reset: vi.fn((_t: string, _p: string) => new Promise<void>((resolve, reject) => pending.push({ resolve, reject }))),
  signOut: vi.fn(),
};
const done = vi.fn();
const $ = <T extends Element = HTMLInputElement>(sel: string) => box.querySelector<T>(sel) as T;
const type = (name: string, value: string) =>
  act(() => {
    const input = $(`input[name="${name}"]`);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const submit = () => act(() => void $("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
const settle = (fn: () => void) =>
  act(async () => {
    fn();
    await new Promise((r) => setTimeout(r, 0));
  });

beforeEach(() => {
  pending = [];
  deps.reset.mockClear();
  deps.signOut.mockClear();
  done.mockClear();
  box = document.createElement("div");
  act(() => render(<ResetPasswordPage token="once-token" onDone={done} deps={deps} />, box));
});
afterEach(() => act(() => render(null, box)));

it("different entries send nothing", () => {
  type("password", "new-secret-1");
  type("confirmation", "new-secret-2");
  submit();
  expect($('[role="alert"]').textContent).toBe("Пароли не совпадают");
  expect(deps.reset).not.toHaveBeenCalled();
});

it("success signs out, then leads to the sign-in page", async () => {
  expect($("h2").textContent).toBe("Восстановление доступа");
  expect($("input[name=password]").maxLength).toBe(128);
  type("password", "new-secret-1");
  type("confirmation", "new-secret-1");
  submit();
  expect(deps.reset).toHaveBeenCalledWith("once-token", "new-secret-1");
  expect($<HTMLButtonElement>("button[type=submit]").textContent).toBe("Сохраняем…");
  await settle(() => pending[0].resolve());
  expect(deps.signOut).toHaveBeenCalledTimes(1);
  expect($("h2").textContent).toBe("Пароль изменён");
  expect($(".zv-auth-note").textContent).toBe("Теперь войдите с новым паролем. Старые сессии чата отозваны.");
  act(() => $<HTMLButtonElement>("button").click());
  expect(done).toHaveBeenCalledTimes(1);
});

it.each([
  [new ApiError("Ссылка устарела", 400), "Ссылка устарела"],
  [new Error(""), "Не удалось изменить пароль"],
])("a failure shows %s", async (failure, message) => {
  type("password", "new-secret-1");
  type("confirmation", "new-secret-1");
  submit();
  await settle(() => pending[0].reject(failure));
  expect($('[role="alert"]').textContent).toBe(message);
  expect(deps.signOut).not.toHaveBeenCalled();
  expect($<HTMLButtonElement>("button[type=submit]").disabled).toBe(false);
});
