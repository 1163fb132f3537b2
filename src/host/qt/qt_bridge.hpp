#pragma once
// The object each page's web channel exposes. Pages reach it only through the wrapper script,
// which defines window.zanvoHost.core.invoke.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <string>

#include "host/event_loop.hpp"
#include "host/invoke.hpp"

namespace zanvo::host::qt {

class Bridge : public QObject {
    Q_OBJECT
public:
    // on_invoke gets the command, the arguments' JSON text and the answer channel.
    using Handler = std::function<void(const QString& command, const QString& args, std::shared_ptr<Reply>)>;
    Bridge(EventLoop& loop, Handler handler, QObject* parent) : QObject(parent), loop_(loop), handler_(std::move(handler)) {}

public Q_SLOTS:
    void invoke(const QString& command, const QString& args, int id);

Q_SIGNALS:
    void answered(int id, bool ok, const QString& payload);

private:
    EventLoop& loop_;
    Handler handler_;
};

// Answers one call; the first answer wins and travels to the page on the loop thread.
class BridgeReply final : public Reply {
public:
    BridgeReply(EventLoop& loop, QPointer<Bridge> bridge, int id) : loop_(loop), bridge_(std::move(bridge)), id_(id) {}
    void resolve(nlohmann::json value) override;
    void reject(std::string message) override;

private:
    void send(bool ok, std::string payload);
    EventLoop& loop_;
    QPointer<Bridge> bridge_;
    int id_;
    std::atomic<bool> answered_{false};
};

// qwebchannel.js and the wrapper, as one start-up script that leaves no globals but zanvoHost.
QString bridge_script();

}  // namespace zanvo::host::qt
