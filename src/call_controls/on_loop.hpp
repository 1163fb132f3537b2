#pragma once
// Window and shortcut work belongs to the event-loop thread; the asynchronous commands run on
// runtime tasks and wait here for the loop to do it.
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "host/event_loop.hpp"
#include "support/result.hpp"

namespace zanvo::call_controls {

// Runs work on the loop thread and answers its result; at once when already there. When the
// loop cannot take the work, or drops it unrun as it ends, the answer is the failure unavailable.
template <class F>
auto on_loop(host::EventLoop& loop, F work, const std::string& unavailable) -> decltype(work()) {
    using R = decltype(work());
    if (loop.on_loop_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    const bool posted = loop.post([promise, work = std::move(work), unavailable]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            // Nothing may escape into the event loop.
            promise->set_value(R(fail(unavailable)));
        }
    });
    if (!posted) return R(fail(unavailable));
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return R(fail(unavailable));
    }
}

}  // namespace zanvo::call_controls
