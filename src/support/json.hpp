#pragma once
// Strict JSON reading: duplicate keys are refused everywhere, and records that own their key
// set refuse any key they do not know.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace zanvo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON text. Fails on syntax errors, invalid UTF-8, trailing data, a duplicate key
// in any object, and nesting deeper than max_depth.
Result<Json> parse_json_strict(std::string_view text, std::size_t max_depth = 64);

// True when obj is an object whose keys are all in allowed.
bool has_only_keys(const Json& obj, std::initializer_list<std::string_view> allowed);
// True when obj is an object whose key set is exactly keys.
bool has_exact_keys(const Json& obj, std::initializer_list<std::string_view> keys);

// Typed member access that never throws: nullopt when absent or of another type.
std::optional<std::string> json_string(const Json& obj, std::string_view key);
std::optional<bool> json_bool(const Json& obj, std::string_view key);
// An integer member (JSON number without fraction) that fits in int64.
std::optional<std::int64_t> json_int(const Json& obj, std::string_view key);
// An unsigned member that fits in uint32.
std::optional<std::uint32_t> json_u32(const Json& obj, std::string_view key);

// Serialises without throwing on invalid UTF-8 (replaced with U+FFFD).
std::string json_dump(const Json& value);
std::string json_dump(const OrderedJson& value);
// Serialises, or nothing when a text is not valid UTF-8 (never silently replaced).
std::optional<std::string> json_dump_strict(const Json& value);
std::optional<std::string> json_dump_strict(const OrderedJson& value);

}  // namespace zanvo
