#pragma once
// URL parsing on libcurl's URL API, so every subsystem reads URLs the same way.
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace zanvo {

struct Url {
    std::string scheme;    // lower case
    std::string host;      // lower case; empty for schemes without an authority
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<int> port;  // absent when missing or equal to the scheme's default
    std::string path;         // "/" at least for hierarchical URLs
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string text;  // normalised form: lower-case scheme and host, no default port, "/" for a bare origin
};

// Absolute URLs of any scheme. Fails on relative references and malformed input.
Result<Url> parse_url(std::string_view text);

// "scheme://host[:port]" of a parsed URL, in its normalised form.
std::string url_origin(const Url& url);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string url_encode_component(std::string_view text);

}  // namespace zanvo
