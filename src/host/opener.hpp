#pragma once
// Hands a link to the desktop's default handler.
#include <string>

#include "host/process.hpp"
#include "support/result.hpp"

namespace zanvo::host {

// The platform's opener: started with the URL as its only argument, no shell, not waited for.
inline constexpr const char* kPlatformOpener = "xdg-open";

class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open(const std::string& url) = 0;
};

class ProcessOpener final : public Opener {
public:
    explicit ProcessOpener(Processes& processes, std::string program = kPlatformOpener)
        : processes_(processes), program_(std::move(program)) {}
    Status open(const std::string& url) override;

private:
    Processes& processes_;
    std::string program_;
};

}  // namespace zanvo::host
