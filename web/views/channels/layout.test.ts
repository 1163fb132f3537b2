import { describe, expect, it } from "vitest";
import type { CategoryRecord, ChannelRecord } from "../../net";
import { channelSections } from "../../workspace/model";
import { layoutRequest, listOrder, moveCategory, moveChannel, moveDown, moveUp, reorderCategories, sectionCategory } from "./layout";

const channel = (id: string, category_id: string | null, position: number, kind: "text" | "voice" = "text"): ChannelRecord => ({
  id,
  space_id: "s",
  name: id,
  kind,
  is_forum: false,
  category_id,
  position,
  topic: null,
  slowmode_seconds: 0,
  is_private: false,
});
const category = (id: string, position: number): CategoryRecord => ({ id, name: id, position });

// Given out of order on purpose: the list order comes from categories and positions.
const CATEGORIES = [category("B", 1), category("A", 0), category("C", 2)];
const CHANNELS = [
  channel("b1", "B", 3),
  channel("a2", "A", 1),
  channel("a1", "A", 0),
  channel("t1", null, 4),
  channel("a3", "A", 2),
  channel("v1", null, 5, "voice"),
  channel("x1", "gone", 6),
];
const LIST = listOrder(CHANNELS, CATEGORIES);

// "A:a1 a2 a3 | B:b1 | -:t1 v1": the sections as the side bar shows them.
function shown(list: readonly ChannelRecord[], categories = CATEGORIES): string {
  return channelSections(list, categories)
    .filter((s) => s.channels.length > 0)
    .map((s) => `${sectionCategory(s.key) ?? "-"}:${s.channels.map((c) => c.id).join(" ")}`)
    .join(" | ");
}

describe("channel layout", () => {
  it("lists channels by category order, then the loose ones, by position", () => {
    expect(LIST.map((c) => c.id)).toEqual(["a1", "a2", "a3", "b1", "t1", "v1", "x1"]);
    expect(shown(LIST)).toBe("A:a1 a2 a3 | B:b1 | -:t1 x1 | -:v1");
  });

  it.each([
    ["onto a row of another category: before that row", "a2", "B", "b1", "A:a1 a3 | B:a2 b1 | -:t1 x1 | -:v1"],
    ["onto a row of its own category, upwards", "a3", "A", "a1", "A:a3 a1 a2 | B:b1 | -:t1 x1 | -:v1"],
    ["onto a row of its own category, downwards", "a1", "A", "a3", "A:a2 a1 a3 | B:b1 | -:t1 x1 | -:v1"],
    ["onto a section: after its last channel", "t1", "A", null, "A:a1 a2 a3 t1 | B:b1 | -:x1 | -:v1"],
    ["onto its own section: to its end", "a1", "A", null, "A:a2 a3 a1 | B:b1 | -:t1 x1 | -:v1"],
    ["onto an empty category: its only channel", "a2", "C", null, "A:a1 a3 | B:b1 | C:a2 | -:t1 x1 | -:v1"],
    ["out of every category", "b1", null, null, "A:a1 a2 a3 | -:t1 b1 x1 | -:v1"],
    ["before a neighbour that is not listed: after the category's last", "b1", "A", "missing", "A:a1 a2 a3 b1 | -:t1 x1 | -:v1"],
    ["onto itself: nothing", "a2", "A", "a2", "A:a1 a2 a3 | B:b1 | -:t1 x1 | -:v1"],
    ["an unknown channel: nothing", "zz", "A", "a1", "A:a1 a2 a3 | B:b1 | -:t1 x1 | -:v1"],
  ])("moves a channel %s", (_, id, categoryId, beforeId, expected) => {
    const moved = moveChannel(LIST, id, categoryId, beforeId);
    expect(shown(moved)).toBe(expected);
    expect(moved.map((c) => c.position)).toEqual(moved.map((_, i) => i));
  });

  it("a move to a category with no channels and no loose ones lands at the end", () => {
    const list = [channel("a1", "A", 0), channel("b1", "B", 1)];
    expect(moveChannel(list, "a1", "C", null).map((c) => [c.id, c.category_id])).toEqual([
      ["b1", "B"],
      ["a1", "C"],
    ]);
  });

  const section = (list: readonly ChannelRecord[], key: string) => channelSections(list, CATEGORIES).find((s) => s.key === key)!.channels;

  it.each([
    ["Выше in the middle", moveUp, "A", "a2", "A:a2 a1 a3 | B:b1 | -:t1 x1 | -:v1"],
    ["Выше at the bottom", moveUp, "A", "a3", "A:a1 a3 a2 | B:b1 | -:t1 x1 | -:v1"],
    ["Ниже at the top", moveDown, "A", "a1", "A:a2 a1 a3 | B:b1 | -:t1 x1 | -:v1"],
    ["Ниже in the middle", moveDown, "A", "a2", "A:a1 a3 a2 | B:b1 | -:t1 x1 | -:v1"],
    ["Ниже in the loose text section", moveDown, "ungrouped-text", "t1", "A:a1 a2 a3 | B:b1 | -:x1 t1 | -:v1"],
  ])("the menu's %s", (_, move, key, id, expected) => {
    const moved = move(section(LIST, key), LIST, id);
    expect(moved && shown(moved)).toBe(expected);
  });

  it.each([
    ["Выше of a category's first channel", moveUp, "A", "a1"],
    ["Ниже of a category's last channel", moveDown, "A", "a3"],
    ["Выше of the only channel", moveUp, "B", "b1"],
    ["Ниже of the only channel", moveDown, "B", "b1"],
    ["Ниже of the voice section's only channel", moveDown, "ungrouped-voice", "v1"],
  ])("the menu offers no %s", (_, move, key, id) => {
    expect(move(section(LIST, key), LIST, id)).toBeNull();
  });

  it.each([
    ["before the first", "C", "A", ["C", "A", "B"]],
    ["downwards", "A", "C", ["B", "A", "C"]],
    ["onto itself", "B", "B", ["A", "B", "C"]],
    ["unknown category", "Z", "A", ["A", "B", "C"]],
    ["unknown target", "A", "Z", ["A", "B", "C"]],
  ])("moves a category %s", (_, id, before, expected) => {
    expect(moveCategory(["A", "B", "C"], id, before)).toEqual(expected);
  });

  it("a reordered category list shows in its new order and saves as ids", () => {
    const ids = moveCategory(["A", "B", "C"], "B", "A");
    const categories = reorderCategories(CATEGORIES, ids);
    expect(shown(LIST, categories)).toBe("B:b1 | A:a1 a2 a3 | -:t1 x1 | -:v1");
    const moved = moveChannel(LIST, "t1", "B", "b1");
    expect(layoutRequest(moved, ids)).toEqual({
      channels: [
        { id: "a1", category_id: "A" },
        { id: "a2", category_id: "A" },
        { id: "a3", category_id: "A" },
        { id: "t1", category_id: "B" },
        { id: "b1", category_id: "B" },
        { id: "v1", category_id: null },
        { id: "x1", category_id: "gone" },
      ],
      categories: ["B", "A", "C"],
    });
  });
});
