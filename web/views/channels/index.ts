// The community's channel list, its layout moves and the community menu.
import "./channels.css";
export { ChannelList, CATEGORY_DRAG, CHANNEL_DRAG, type ChannelListProps } from "./ChannelList";
export { CommunityMenu, type CommunitySettingsSection, type CommunityMenuProps, type NewChannelKind } from "./CommunityMenu";
export { layoutRequest, listOrder, moveCategory, moveChannel, moveDown, moveUp, type ChannelLayout } from "./layout";
