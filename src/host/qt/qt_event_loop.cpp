/*
 * Lets any thread hand work to the Qt application's thread. One mutex guards the alive, running
 * and pending-exit state, so once close() returns, post and quit refuse new work.
 */
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "host/qt/qt_internal.hpp"

namespace zanvo::host::qt {

bool QtEventLoop::post(std::function<void()> fn) {
    std::lock_guard lock(m_);
    if (!alive_ || !qApp) return false;
    // Queued even on the loop thread, so fn never runs under the lock and may itself post.
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    return true;
}

bool QtEventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    // QTimer takes an int: 30 days, 2592000000 ms, is cut to 2147483647.
    const int ms = static_cast<int>(std::min<long long>(delay.count(), INT32_MAX));
    return post([ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, qApp, std::move(fn)); });
}

bool QtEventLoop::quit(int code) {
    std::lock_guard lock(m_);
    if (!alive_ || !qApp) return false;
    if (!running_) {
        // Asked before the loop runs: it ends as soon as it would start.
        pending_exit_ = code;
        return true;
    }
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    return true;
}

bool QtEventLoop::on_loop_thread() const { return qApp && QThread::currentThread() == qApp->thread(); }

int QtEventLoop::exec() {
    {
        std::lock_guard lock(m_);
        if (pending_exit_) return *pending_exit_;
        running_ = true;
    }
    // Runs unlocked, or post would block until the loop ended.
    const int code = QCoreApplication::exec();
    std::lock_guard lock(m_);
    running_ = false;
    return code;
}

void QtEventLoop::close() {
    std::lock_guard lock(m_);
    alive_ = false;
}

}  // namespace zanvo::host::qt
