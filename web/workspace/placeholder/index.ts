// The router's loader still names this path; the workspace lives one folder up.
export { Workspace, AdminPanel } from "..";
