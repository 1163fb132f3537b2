import { describe, expect, it } from "vitest";
import { keyLabel, pushToTalkHint } from "./keyLabel";

describe("push-to-talk key names", () => {
  it.each([
    ["Mouse1", "Средняя кнопка мыши"],
    ["Mouse4", "Боковая кнопка мыши 2"],
    ["Space", "Пробел"],
    ["ControlRight", "Правый Ctrl"],
    ["KeyV", "V"],
    ["Digit7", "7"],
    ["ArrowUp", "Arrow Up"],
    ["F13", "F13"],
  ])("%s is shown as %s", (code, label) => {
    expect(keyLabel(code)).toBe(label);
  });

  it("the hint names the F-keys only under the desktop shell", () => {
    expect(pushToTalkHint(true)).toBe("Для работы в фоне выберите свободную F-клавишу");
    expect(pushToTalkHint(false)).toBe("Назначьте клавишу или боковую кнопку мыши");
  });
});
