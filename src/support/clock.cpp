/*
 * Cuts the system clock's time since the epoch to whole seconds.
 */
#include "support/clock.hpp"

#include <chrono>

namespace zanvo {

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zanvo
