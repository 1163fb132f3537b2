// The same splash that index.html shows before any script runs, so the
// hand-over from static markup to the client does not flicker.
export function Splash() {
  return (
    <div class="zv-splash" role="status" data-zv-client="">
      <img src="./zanvo-chat-v4-192.png" width={72} height={72} alt="" />
      Zanvo Chat
    </div>
  );
}
