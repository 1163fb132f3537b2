#pragma once
// The window system's event loop. Windows, web views, the tray and the menu belong to its thread;
// other threads reach them only by posting work here.
#include <chrono>
#include <functional>

namespace zanvo::host {

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Runs fn on the loop thread, after the current event. Safe from any thread. False when the
    // loop has ended and fn will never run.
    virtual bool post(std::function<void()> fn) = 0;
    // The same after at least delay.
    virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Asks the loop to end; the loop's run then returns code. Safe from any thread. False when the
    // request cannot be delivered (the loop is gone).
    virtual bool quit(int code) = 0;
    virtual bool on_loop_thread() const = 0;
};

}  // namespace zanvo::host
