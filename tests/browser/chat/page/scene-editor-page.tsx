// A test page for the scene editor of the seed community, as the community
// settings will mount it. Bundled at test time with the fake server's origins.
import "../../../../web/workspace/workspace.css";
import { render } from "preact";
import { CHAT_ROUTE_ORIGINS, setChatOrigin } from "../../../../web/net/index.ts";
import { SceneEditor } from "../../../../web/views/scenes/index.ts";

setChatOrigin(CHAT_ROUTE_ORIGINS.global);
const spaceId = new URLSearchParams(location.search).get("space") ?? "";

render(
  <main class="zv-workspace" style="display:block;padding:20px;width:560px">
    <SceneEditor spaceId={spaceId} />
  </main>,
  document.body,
);
