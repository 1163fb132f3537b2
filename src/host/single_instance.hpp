#pragma once
// One running instance per name. A later start hands its message to the running one and ends.
#include <functional>
#include <string>

#include "support/result.hpp"

namespace zanvo::host {

class SingleInstance {
public:
    enum class Claim { Primary, Forwarded };

    virtual ~SingleInstance() = default;
    // Primary: this process now holds name, and on_message runs on the loop thread with the bytes
    // of every later start of the same user. Forwarded: another process of this user holds name
    // and has received message. The bytes are not interpreted here.
    virtual Result<Claim> claim(const std::string& name, const std::string& message,
                                std::function<void(std::string)> on_message) = 0;
};

}  // namespace zanvo::host
