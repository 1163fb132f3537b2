// The member side bar of a community: who is online and who is not.
import { Crown } from "lucide-preact";
import type { RoleRecord, SpaceMember } from "../net";
import { ProfileAvatar } from "../media/avatars/ProfileAvatar";
import { labelRole, memberGroups, memberLine } from "./model";
import type { Presence } from "./presence";

export interface MemberListProps {
  members: readonly SpaceMember[];
  roles: readonly RoleRecord[];
  presenceOf(member: SpaceMember): Presence | undefined;
  /** A plain click opens the profile card; Shift+click mentions the member. */
  onMember(member: SpaceMember, mention: boolean): void;
}

function MemberRow({ member, roles, presence, onMember }: { member: SpaceMember; roles: readonly RoleRecord[]; presence: Presence | undefined; onMember: MemberListProps["onMember"] }) {
  const role = labelRole(member, roles);
  const name = member.user.display_name || member.user.username;
  const status = presence?.status === "invisible" ? "offline" : (presence?.status ?? "offline");
  return (
    <li>
      <button
        type="button"
        class={"zv-member" + (status === "offline" || status === "unknown" ? " offline" : "")}
        title={`${name} · Shift+клик — упомянуть`}
        onClick={(e) => onMember(member, e.shiftKey)}
      >
        <ProfileAvatar user={member.user} size={32} status={status} />
        <span class="zv-member-text">
          <span class="zv-member-name" style={role?.color ? { color: role.color } : undefined}>
            {name}
            {member.role === "owner" && <Crown size={13} class="zv-crown" aria-label="Владелец" />}
          </span>
          <span class="zv-member-line">{memberLine(member, presence, role)}</span>
        </span>
      </button>
    </li>
  );
}

export function MemberList(props: MemberListProps) {
  const groups = memberGroups(props.members, props.presenceOf);
  const group = (title: string, list: SpaceMember[]) =>
    list.length > 0 && (
      <section class="zv-member-group">
        <h3>{title}</h3>
        <ul>
          {list.map((m) => (
            <MemberRow key={m.user.id} member={m} roles={props.roles} presence={props.presenceOf(m)} onMember={props.onMember} />
          ))}
        </ul>
      </section>
    );
  return (
    <aside class="zv-members" aria-label="Участники">
      <h2 class="zv-members-title">
        Участники <span>{props.members.length}</span>
      </h2>
      {group(`В сети — ${groups.online.length}`, groups.online)}
      {group(`Не в сети — ${groups.offline.length}`, groups.offline)}
    </aside>
  );
}
