// Stands in for the workspace until it exists: the router loads this chunk lazily.
export { Workspace } from "./Workspace";
export { AdminPanel } from "./AdminPanel";
