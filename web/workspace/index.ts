// The workspace chunk the router loads for a signed-in user.
export { Workspace } from "./Workspace";
export { AdminPanel } from "./AdminPanel";
