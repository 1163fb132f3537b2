// What the router hands to the lazily loaded workspace and administration panel.
import type { ComponentType } from "preact";
import type { UserRecord } from "../../net";

/** The interface theme preference (views/appearance/theme.ts keeps it). */
export type ThemePreference = string;

export interface WorkspaceProps {
  user: UserRecord;
  theme: ThemePreference;
  onTheme: (theme: ThemePreference) => void;
  /** Replaces the user record after a profile change. */
  onUserUpdated: (user: UserRecord) => void;
  /** Clears the token and the user and closes the administration panel. */
  onLogout: () => void;
}

export interface AdminPanelProps {
  user: UserRecord;
  onClose: () => void;
}

export interface WorkspaceModule {
  Workspace: ComponentType<WorkspaceProps>;
  AdminPanel: ComponentType<AdminPanelProps>;
}

/** The workspace chunk, loaded once a user is signed in. */
export const loadWorkspace = (): Promise<WorkspaceModule> => import("../../workspace");
