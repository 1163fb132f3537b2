#pragma once
// Cuts the chat server's event stream into blocks and takes the push events out of them.
//
// A block ends at two line feeds or at CR LF CR LF (never at bare carriage returns); lines are
// split at line feeds; a line without a colon is skipped; the value loses all leading Unicode
// white space; "data" lines are joined with nothing between them; a block is a push block when
// its last "event" line says exactly "push".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace zanvo::push {

// No block, terminator included, may be longer than this.
inline constexpr std::size_t kMaxBlockBytes = 16384;

// The bytes of the block not yet complete; one per stream connection.
struct PendingBuffer {
    std::string bytes;
};

// Feeds one chunk. Returns the push events that the chunk completed, in stream order, or
// nothing on failure: a block past kMaxBlockBytes, a block that is not UTF-8, or a push block
// whose data is not a JSON object with an "event_id" text equal to the block's "id". After a
// failure the buffer holds what it held at the failing byte; the caller drops the connection.
std::optional<std::vector<Json>> parse_event_stream(PendingBuffer& pending, std::string_view chunk);

}  // namespace zanvo::push
