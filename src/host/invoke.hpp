#pragma once
// The invoke bridge: a page calls window.zanvoHost.core.invoke(cmd, args) and gets a promise; the
// host hands the call here, and the answer goes back through Reply.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zanvo::host {

// Who made the call, as the host saw it when the call arrived (never read from the page's data).
struct Caller {
    std::string window_label;
    std::optional<std::string> url;  // the web view's current URL; nothing when it cannot be read
};

// The answer channel of one call. The first answer wins; later ones are dropped. Thread-safe: the
// host forwards the answer to the page on the loop thread.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(nlohmann::json value) = 0;  // the promise resolves with value
    virtual void reject(std::string message) = 0;    // the promise rejects with the plain string
};

struct Invoke {
    std::string command;
    std::string args_json;  // the page's arguments as JSON text ("{}" when it passed none)
    Caller caller;
    std::shared_ptr<Reply> reply;
};

}  // namespace zanvo::host
