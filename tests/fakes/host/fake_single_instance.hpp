/*
 * A claim stores its arguments and returns the preset outcome or a failure, and deliver() then
 * plays a message into the stored handler.
 */
#pragma once
#include <string>
#include <vector>

#include "host/single_instance.hpp"

namespace zanvo::fakes {

class FakeSingleInstance final : public host::SingleInstance {
public:
    Result<Claim> claim(const std::string& n, const std::string& m,
                        std::function<void(std::string)> on_message) override {
        name = n;
        message = m;
        // Stored before the failure check, so deliver() reaches this handler even after a failed
        // claim.
        handler = std::move(on_message);
        if (fail_claim) return fail("guard failed");
        return outcome;
    }
    // A later start's bytes reaching the running instance.
    void deliver(const std::string& bytes) {
        if (handler) handler(bytes);
    }

    Claim outcome = Claim::Primary;
    bool fail_claim = false;
    std::string name, message;
    std::function<void(std::string)> handler;
};

}  // namespace zanvo::fakes
