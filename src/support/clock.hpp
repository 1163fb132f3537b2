#pragma once
#include <cstdint>

namespace zanvo {

// Whole Unix seconds now, from the system clock.
std::int64_t unix_now();

// Injected where time decides an outcome, so tests can hold it still.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now() const = 0;  // whole Unix seconds
};

class SystemClock final : public Clock {
public:
    std::int64_t now() const override { return unix_now(); }
};

}  // namespace zanvo
