/*
 * Carries calls from a page's JavaScript to a native handler and brings the answers back. The
 * script gives each call an id, keeps its promise under that id and sends the command with its
 * arguments as JSON text; calls made before the channel is ready wait in a queue. The native side
 * wraps the id in a reply object, whose answer returns through the event loop as a signal that
 * settles the matching promise.
 */
#include "host/qt/qt_bridge.hpp"

#include <QFile>

#include "host/window.hpp"

namespace zanvo::host::qt {

void Bridge::invoke(const QString& command, const QString& args, int id) {
    // Shared ownership lets the handler keep the reply and answer after this call has returned.
    auto reply = std::make_shared<BridgeReply>(loop_, QPointer<Bridge>(this), id);
    if (!handler_) return reply->reject("no command handler");
    handler_(command, args, reply);
}

// Invalid UTF-8 in a string is replaced, where dump would otherwise throw and leave the promise
// pending.
void BridgeReply::resolve(nlohmann::json value) {
    send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The message travels as plain text; the script parses only successful payloads as JSON.
void BridgeReply::reject(std::string message) { send(false, std::move(message)); }

void BridgeReply::send(bool ok, std::string payload) {
    // exchange returns the old value, so of two threads answering at once only one goes on.
    if (answered_.exchange(true)) return;
    // A page that went away in the meantime gets nothing.
    loop_.post([bridge = bridge_, id = id_, ok, text = QString::fromStdString(payload)] {
        if (bridge) Q_EMIT bridge->answered(id, ok, text);
    });
}

QString bridge_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channel;
    if (file.open(QIODevice::ReadOnly)) channel = QString::fromUtf8(file.readAll());
    // Inside one function scope qwebchannel.js defines no page-visible globals.
    // Only a document of the local origin gets the host object; the native side checks again.
    const QString local_only = QStringLiteral("if (location.protocol !== '%1:' || location.host !== '%2') return;\n")
                                   .arg(QLatin1String(kLocalScheme), QLatin1String(kLocalHost));
    // Running the script again in the same document stops at this first check and leaves the
    // installed object alone.
    return QStringLiteral("(function () {\n"
                          "if (window.zanvoHost || typeof qt === 'undefined' || !qt.webChannelTransport) return;\n") +
           local_only +
           channel + QStringLiteral(R"JS(
var pending = new Map();
var nextId = 1;
var bridge = null;
var waiting = [];
new QWebChannel(qt.webChannelTransport, function (channel) {
  bridge = channel.objects.zanvoBridge;
  bridge.answered.connect(function (id, ok, payload) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) { call.reject(payload); return; }
    var value;
    try { value = JSON.parse(payload); } catch (e) { call.reject(String(e && e.message || e)); return; }
    call.resolve(value);
  });
  var queued = waiting;
  waiting = [];
  queued.forEach(function (send) { send(); });
});
function invoke(cmd, args) {
  return new Promise(function (resolve, reject) {
    var text;
    try { text = JSON.stringify(args === undefined ? {} : args); }
    catch (e) { reject(String(e && e.message || e)); return; }
    if (typeof text !== 'string') text = '{}';
    var id = nextId++;
    pending.set(id, { resolve: resolve, reject: reject });
    var send = function () { bridge.invoke(String(cmd), text, id); };
    if (bridge) send(); else waiting.push(send);
  });
}
Object.defineProperty(window, 'zanvoHost', {
  value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
  writable: false, enumerable: false, configurable: false
});
})();
)JS");
}

}  // namespace zanvo::host::qt
