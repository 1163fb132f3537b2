import { describe, expect, it } from "vitest";
import { FOLDER_NAME_TAKEN, FolderStore, folderKey, folderNameProblem, parseFolders, saveFolder, type FolderStorage } from "./folders";

const long = "x".repeat(101);

describe("stored folders", () => {
  it.each([
    ["nothing stored", null, []],
    ["not JSON", "{", []],
    ["an array", '[["a", []]]', []],
    ["a text", '"Игры"', []],
    ["null", "null", []],
    ["a plain object, in stored order", '{"Игры":["a","b"],"Работа":[]}', [{ name: "Игры", ids: ["a", "b"] }, { name: "Работа", ids: [] }]],
    ["a name over 100 characters is dropped", JSON.stringify({ [long]: ["a"], Ок: ["b"] }), [{ name: "Ок", ids: ["b"] }]],
    ["a value that is not an array is dropped", '{"А":"a","Б":["b"]}', [{ name: "Б", ids: ["b"] }]],
    ["an array with a non-text is dropped", '{"А":["a",1],"Б":["b"]}', [{ name: "Б", ids: ["b"] }]],
    ["an id over 100 characters drops its folder", JSON.stringify({ А: [long], Б: ["b"] }), [{ name: "Б", ids: ["b"] }]],
  ])("%s", (_what, raw, expected) => {
    expect(parseFolders(raw)).toEqual(expected);
  });

  it("are kept per account under its own key and survive a round trip", () => {
    const data = new Map<string, string>();
    const storage: FolderStorage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
    const a = new FolderStore("acc-a", () => storage);
    expect(a.write([{ name: "Игры", ids: ["c1"] }])).toBe(true);
    expect([...data.keys()]).toEqual([folderKey("acc-a")]);
    expect(folderKey("acc-a")).toBe("zanvo.folders.1.acc-a");
    expect(new FolderStore("acc-a", () => storage).read()).toEqual([{ name: "Игры", ids: ["c1"] }]);
    expect(new FolderStore("acc-b", () => storage).read()).toEqual([]);
  });

  it("report a storage that refuses or loses the write", () => {
    const refusing: FolderStorage = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    expect(new FolderStore("a", () => refusing).write([{ name: "Игры", ids: [] }])).toBe(false);
    const forgetting: FolderStorage = { getItem: () => null, setItem: () => {} };
    expect(new FolderStore("a", () => forgetting).write([{ name: "Игры", ids: [] }])).toBe(false);
    expect(new FolderStore("a", () => null).read()).toEqual([]);
  });
});

describe("folder names", () => {
  const folders = [
    { name: "Игры", ids: [] },
    { name: "Работа", ids: [] },
  ];
  it.each([
    ["", null, ""],
    ["   ", null, ""],
    ["все", null, FOLDER_NAME_TAKEN],
    ["НОВЫЕ", null, FOLDER_NAME_TAKEN],
    [" группы ", null, FOLDER_NAME_TAKEN],
    ["игры", null, FOLDER_NAME_TAKEN],
    ["игры", "Игры", null],
    ["Работа", "Игры", FOLDER_NAME_TAKEN],
    ["Друзья", null, null],
  ])("%j (editing %j) → %j", (name, editing, problem) => {
    expect(folderNameProblem(name, folders, editing)).toBe(problem);
  });

  it("renaming keeps the folder's place; a new one goes last", () => {
    const renamed = saveFolder(folders, "Игры", " Стримы ", ["c2"]);
    expect(renamed).toEqual([
      { name: "Стримы", ids: ["c2"] },
      { name: "Работа", ids: [] },
    ]);
    expect(saveFolder(folders, null, "Друзья", []).map((f) => f.name)).toEqual(["Игры", "Работа", "Друзья"]);
  });
});
