// How a push-to-talk key is named on screen.
const NAMED: Record<string, string> = {
  Mouse1: "Средняя кнопка мыши",
  Mouse3: "Боковая кнопка мыши 1",
  Mouse4: "Боковая кнопка мыши 2",
  Space: "Пробел",
  ShiftLeft: "Левый Shift",
  ShiftRight: "Правый Shift",
  ControlLeft: "Левый Ctrl",
  ControlRight: "Правый Ctrl",
  AltLeft: "Левый Alt",
  AltRight: "Правый Alt",
  CapsLock: "Caps Lock",
};

export function keyLabel(code: string): string {
  if (NAMED[code]) return NAMED[code];
  if (code.startsWith("Key") && code.length > 3) return code.slice(3);
  if (code.startsWith("Digit") && code.length > 5) return code.slice(5);
  return code.replace(/([a-z])([A-Z])/g, "$1 $2");
}

/**
 * The line beside the push-to-talk key in the audio settings: under this shell
 * only F1 to F24 work in the background (the shell registers no other key).
 */
export function pushToTalkHint(desktopShell: boolean): string {
  return desktopShell ? "Для работы в фоне выберите свободную F-клавишу" : "Назначьте клавишу или боковую кнопку мыши";
}
