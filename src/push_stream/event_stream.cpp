/*
 * Collects stream bytes until a block is complete, then reads its lines and keeps the event if it
 * is a push block. parse_event_stream looks for the terminator across the boundary between the
 * held buffer and the new chunk, and take_block interprets each finished block. The buffer carries
 * an unfinished block from one call to the next, so chunks must be fed in order.
 */
#include "push_stream/event_stream.hpp"

#include <cstring>

#include "support/text.hpp"

namespace zanvo::push {

namespace {

// Reads one complete block; appends its event when it is a push block. False on failure.
bool take_block(std::string_view block, std::vector<Json>& out) {
    // Checked for every block, so bad bytes in a block that is not a push fail the stream too.
    if (!is_valid_utf8(block)) return false;
    std::optional<std::string_view> id;
    std::string data;
    bool push = false;
    std::size_t start = 0;
    while (start < block.size()) {
        const char* nl = static_cast<const char*>(
            std::memchr(block.data() + start, '\n', block.size() - start));
        const std::size_t end = nl ? static_cast<std::size_t>(nl - block.data()) : block.size();
        std::string_view line = block.substr(start, end - start);
        start = end + 1;
        if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const char* colon = static_cast<const char*>(std::memchr(line.data(), ':', line.size()));
        if (!colon) continue;
        const std::size_t at = static_cast<std::size_t>(colon - line.data());
        // A line that begins with a colon has an empty name and matches none of the fields below.
        const std::string_view name = line.substr(0, at);
        const std::string_view value = trim_leading_white_space(line.substr(at + 1));
        if (name == "id")
            id = value;
        else if (name == "data")
            data.append(value);
        else if (name == "event")
            push = value == "push";
    }
    if (!push) return true;
    // Several data lines are already joined here: "data: [1," then "data: 2]" gives "[1,2]".
    auto parsed = parse_json_strict(data);
    if (!parsed || !id) return false;
    auto event_id = json_string(*parsed, "event_id");
    if (!event_id || *event_id != *id) return false;
    out.push_back(std::move(*parsed));
    return true;
}

}  // namespace

std::optional<std::vector<Json>> parse_event_stream(PendingBuffer& pending, std::string_view chunk) {
    std::vector<Json> events;
    std::string& buf = pending.bytes;
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        // A full buffer fails only when another byte arrives. With 16380 bytes held, at most 4
        // more are searched and added; a block that ends on byte 16384 is within the limit.
        if (buf.size() >= kMaxBlockBytes) return std::nullopt;
        const std::size_t limit = std::min(chunk.size(), pos + (kMaxBlockBytes - buf.size()));
        // The k-th byte before chunk[i] in the buffer as it would be with chunk[pos, i) appended.
        auto before = [&](std::size_t i, std::size_t k) -> char {
            return i >= pos + k ? chunk[i - k] : buf[buf.size() - (pos + k - i)];
        };
        std::size_t end = std::string_view::npos;
        for (std::size_t from = pos; from < limit;) {
            const char* nl =
                static_cast<const char*>(std::memchr(chunk.data() + from, '\n', limit - from));
            if (!nl) break;
            const std::size_t i = static_cast<std::size_t>(nl - chunk.data());
            // Bytes of this block before the line feed; before() may look back no further. If the
            // buffer ends in CR LF CR and the chunk starts with LF, held is at least 3 and the
            // block ends at that first byte.
            const std::size_t held = buf.size() + (i - pos);
            if (held >= 1 && (before(i, 1) == '\n' || (held >= 3 && before(i, 1) == '\r' &&
                                                       before(i, 2) == '\n' &&
                                                       before(i, 3) == '\r'))) {
                end = i;
                break;
            }
            from = i + 1;
        }
        if (end == std::string_view::npos) {
            buf.append(chunk.substr(pos, limit - pos));
            pos = limit;
            continue;
        }
        buf.append(chunk.substr(pos, end + 1 - pos));
        pos = end + 1;
        // Failing here also drops the events already taken from this chunk.
        if (!take_block(buf, events)) return std::nullopt;
        buf.clear();
    }
    return events;
}

}  // namespace zanvo::push
