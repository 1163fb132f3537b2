import { describe, expect, it } from "vitest";
import { auditText, barHeights, gib, linePoints, pageButtons, qualityText, quotaFromField, quotaToField, rangeText, rate, reportState, sampleState } from "./format";

describe("admin texts and chart maths", () => {
  it.each([
    [0, 0, 0, "0–0 / 0", { back: false, next: false }],
    [0, 50, 120, "1–50 / 120", { back: false, next: true }],
    [50, 50, 120, "51–100 / 120", { back: true, next: true }],
    [100, 20, 120, "101–120 / 120", { back: true, next: false }],
    [0, 1, 1, "1–1 / 1", { back: false, next: false }],
  ])("offset %i with %i shown of %i reads %s", (offset, shown, total, text, buttons) => {
    expect(rangeText(offset, shown, total)).toBe(text);
    expect(pageButtons(offset, shown, total)).toEqual(buttons);
  });

  it.each([
    [[0, 0, 0], [2, 2, 2]],
    [[10, 5, 0, 1], [100, 50, 2, 10]],
    [[1], [100]],
    [[200, 1], [100, 2]],
  ])("bars of %j are %j percent", (messages, heights) => {
    expect(barHeights(messages)).toEqual(heights);
  });

  it.each([
    [[50], "0,75"],
    [[0, 100], "0,140 700,10"],
    [[10, null, 20], "0,127 700,114"],
    [[null, null], ""],
    [[0, 50, 100, 25], "0,140 233.33,75 466.67,10 700,107.5"],
  ])("series %j draws %s", (values, points) => {
    expect(linePoints(values)).toBe(points);
  });

  it.each([
    ["", null],
    ["   ", null],
    ["0", 0],
    ["250", 250],
    ["10240", 10240],
    ["10241", undefined],
    ["-1", undefined],
    ["1.5", undefined],
    ["abc", undefined],
  ])("the quota field %j sends %j", (field, sent) => {
    expect(quotaFromField(field)).toBe(sent);
  });

  it("a quota of null shows the empty field, 0 shows 0", () => {
    expect([quotaToField(null), quotaToField(0), quotaToField(250 * 1024 * 1024)]).toEqual(["", "0", "250"]);
  });

  it("formats, labels and states", () => {
    expect([gib(null), gib(8 * 1024 ** 3), gib(1.55 * 1024 ** 3)]).toEqual(["н/д", "8.0 ГиБ", "1.6 ГиБ"]);
    expect([rate(null, "мс"), rate(42, "мс"), rate(1.25, "%"), rate(96.04, "кбит/с")]).toEqual(["н/д", "42.0 мс", "1.3%", "96.0 кбит/с"]);
    expect([auditText("password_reset_issued"), auditText("user_banned"), auditText("toString")]).toEqual(["Создана ссылка восстановления", "user_banned", "toString"]);
    expect([qualityText("lost"), qualityText("unknown"), qualityText("weird"), qualityText("constructor")]).toEqual(["Нет связи", "Нет оценки", "н/д", "н/д"]);
    expect([reportState("open"), reportState("resolved"), reportState("archived")]).toEqual(["Открыта", "Решена", "Отклонена"]);
    expect([
      sampleState({ fresh: false, connected: true, error: null }),
      sampleState({ fresh: true, connected: false, error: "disconnected" }),
      sampleState({ fresh: true, connected: true, error: "capture_failed" }),
      sampleState({ fresh: true, connected: true, error: "odd_code" }),
      sampleState({ fresh: true, connected: true, error: null }),
    ]).toEqual(["Устарело", "Завершено", "Ошибка демонстрации", "odd_code", "Подключён"]);
  });
});
