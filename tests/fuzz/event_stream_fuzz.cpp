// The event-stream parser and push-event validation on arbitrary bytes. The first two bytes
// choose how the rest is cut into chunks; however it is cut, the events, the failure and the
// pending bytes must be those of feeding it one byte at a time.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "push_stream/event_stream.hpp"
#include "push_stream/push_event.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

struct Run {
    std::vector<Json> events;  // delivered before any failure
    bool failed = false;
    std::string pending;
};

template <class NextSize>
Run feed(std::string_view stream, NextSize next_size) {
    Run run;
    PendingBuffer p;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min(stream.size() - pos, next_size());
        auto got = parse_event_stream(p, stream.substr(pos, n));
        if (p.bytes.size() > kMaxBlockBytes) std::abort();
        pos += n;
        if (!got) {
            run.failed = true;
            break;
        }
        run.events.insert(run.events.end(), got->begin(), got->end());
    }
    run.pending = p.bytes;
    return run;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned cut_seed = data[0] | (unsigned{data[1]} << 8);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    const Run bytes = feed(stream, [] { return std::size_t{1}; });
    const Run whole = feed(stream, [&] { return stream.size(); });
    std::uint32_t state = cut_seed * 2654435761u + 1;
    const Run cut = feed(stream, [&] {
        state = state * 1103515245u + 12345u;
        return std::size_t{1} + (state >> 16) % (1 + (cut_seed & 0x3FF));
    });

    for (const Run* r : {&whole, &cut}) {
        check(r->failed == bytes.failed);
        check(r->pending == bytes.pending);
        if (!bytes.failed) {
            check(r->events == bytes.events);
        } else {
            // A failing chunk discards its own events: what came before is a prefix.
            check(r->events.size() <= bytes.events.size());
            check(std::equal(r->events.begin(), r->events.end(), bytes.events.begin()));
        }
    }

    for (const auto& e : bytes.events) {
        check(e.is_object() && json_string(e, "event_id").has_value());
        auto account = json_string(e, "account_id").value_or("");
        auto installation = json_string(e, "installation_id").value_or("");
        auto expiry = json_string(e, "expires_at");
        const std::uint64_t at = expiry ? parse_expiry_text(*expiry).value_or(0) : 0;
        for (std::uint64_t now : {std::uint64_t{0}, at > 0 ? at - 1 : 0, at, at > 45 ? at - 45 : 0}) {
            if (validate_push_event(e, account, installation, now)) {
                check(now < at && at - now <= kMessageLifetimeSeconds);
                check(!e.contains("message_id") || has_valid_message_id(e));
            }
        }
    }
    return 0;
}
