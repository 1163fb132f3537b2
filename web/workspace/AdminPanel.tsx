// The administration panel lives with its feature; the workspace chunk carries it.
export { AdminPanel } from "../views/admin/AdminPanel";
