/*
 * Parses URLs with libcurl and brings them to one normalised form. A single pass loads the text
 * into a handle, writes the lowered scheme and host back, and then reads the parts and the full
 * text from that same handle, so they describe the same URL. The public parser runs the pass again
 * on its own output and accepts only a matching result.
 */
#include "support/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace zanvo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
// Frees the string that curl_url_get allocates; a null pointer, left by a failed get, is harmless
// to curl_free.
struct CurlStr {
    char* p = nullptr;
    ~CurlStr() { curl_free(p); }
};

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
    CurlStr s;
    if (curl_url_get(h, part, &s.p, flags) != CURLUE_OK || !s.p) return std::nullopt;
    return std::string(s.p);
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

Result<Url> parse_once(std::string_view text) {
    // libcurl reads a C string, so an embedded NUL would silently cut the URL short.
    if (text.empty() || text.find('\0') != std::string_view::npos) return fail("invalid URL");
    std::unique_ptr<CURLU, UrlDeleter> h(curl_url());
    if (!h) return fail("out of memory");
    const std::string input(text);
    if (curl_url_set(h.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail("invalid URL");
    Url u;
    u.scheme = lower(get_part(h.get(), CURLUPART_SCHEME).value_or(""));
    u.host = lower(get_part(h.get(), CURLUPART_HOST).value_or(""));
    // Written back so that the full text read at the end carries the lowered host.
    if (!u.host.empty()) curl_url_set(h.get(), CURLUPART_HOST, u.host.c_str(), 0);
    curl_url_set(h.get(), CURLUPART_SCHEME, u.scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
    u.user = get_part(h.get(), CURLUPART_USER);
    u.password = get_part(h.get(), CURLUPART_PASSWORD);
    if (auto p = get_part(h.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
        try {
            u.port = std::stoi(*p);
        } catch (...) {
            return fail("invalid URL");
        }
    }
    if (!u.port) curl_url_set(h.get(), CURLUPART_PORT, nullptr, 0);
    u.path = get_part(h.get(), CURLUPART_PATH).value_or("/");
    u.query = get_part(h.get(), CURLUPART_QUERY);
    u.fragment = get_part(h.get(), CURLUPART_FRAGMENT);
    auto full = get_part(h.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT | CURLU_NON_SUPPORT_SCHEME);
    if (!full) return fail("invalid URL");
    u.text = *full;
    return u;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    auto u = parse_once(text);
    if (!u) return u;
    // The parser decodes a percent-encoded host once: "%31%32%37.1" becomes "127.1", whose written
    // form reads as 127.0.0.1. A URL whose normal form reads as another address is ambiguous: a
    // check of its parts and a fetch of its text would disagree.
    auto again = parse_once(u->text);
    if (!again || again->text != u->text || again->host != u->host || again->port != u->port)
        return fail("invalid URL");
    return u;
}

std::string url_origin(const Url& url) {
    std::string out = url.scheme + "://" + url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
}

std::string url_encode_component(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up index the hex table correctly: C3 A9 becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace zanvo
