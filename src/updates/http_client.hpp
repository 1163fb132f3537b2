#pragma once
// The small HTTP GET the updater needs: streamed body, no redirects, time-outs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace zanvo::updates {

struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // only when the response announced a valid one
};

struct HttpGetOptions {
    std::chrono::seconds connect_timeout{15};
    // Longest wait for the response head and for each further piece of the body.
    std::chrono::seconds read_timeout{30};
    std::optional<std::chrono::seconds> total_timeout;
    // Plain http is refused unless this is set (loopback test deployments only).
    bool allow_plain_http = false;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // on_head runs once before any body bytes; either callback returning false aborts the
    // transfer, which then fails.
    virtual Status get(const std::string& url, const HttpGetOptions& options,
                       const std::function<bool(const HttpHead&)>& on_head,
                       const std::function<bool(std::string_view)>& on_chunk) = 0;
};

// libcurl with OpenSSL. Redirects are never followed.
std::unique_ptr<HttpClient> make_curl_http_client(std::string user_agent);

}  // namespace zanvo::updates
