/*
 * Performs one blocking GET through libcurl and streams the body to the caller. get() sets up a
 * new handle and a Transfer on its own stack; while the request runs, write_cb reports the head
 * once and then passes on each piece of the body. A refusal or an exception there sets a flag,
 * which get() reads afterwards to tell a stopped transfer from a network error.
 */
#include "updates/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace zanvo::updates {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
    CURL* curl = nullptr;
    // Both point at the arguments of get(), which stay alive because curl_easy_perform returns
    // only when the transfer is over.
    const std::function<bool(const HttpHead&)>* on_head = nullptr;
    const std::function<bool(std::string_view)>* on_chunk = nullptr;
    bool head_done = false;
    bool aborted = false;

    // Called with the first body bytes, or after a transfer without a body.
    bool finish_head() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Set before the callback runs, so a head that was refused is not reported a second time.
        head_done = true;
        HttpHead head;
        // Error and redirect statuses arrive here like any other, since nothing tells libcurl to
        // fail on them; the caller has to judge the number.
        head.status = status;
        // libcurl reports -1 for an unknown length, in which case content_length stays empty.
        curl_off_t len = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK &&
            len >= 0)
            head.content_length = static_cast<std::uint64_t>(len);
        if (!(*on_head)(head)) aborted = true;
        return !aborted;
    }
};

size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    // Nothing may unwind through libcurl: a throwing callback (out of memory) stops the transfer.
    try {
        // Returning fewer bytes than were delivered is how a libcurl write callback ends the
        // transfer.
        if (!t->head_done && !t->finish_head()) return 0;
        // Here 0 equals the delivered length, so it is no abort, and on_chunk is spared an empty
        // piece.
        if (len == 0) return 0;
        if (!(*t->on_chunk)(std::string_view(data, len))) {
            t->aborted = true;
            return 0;
        }
    } catch (...) {
        t->aborted = true;
        return 0;
    }
    return len;
}

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(std::string user_agent) : user_agent_(std::move(user_agent)) {
        static std::once_flag once;
        // Global setup must not run twice at once, and it comes before the first handle this class
        // creates.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Status get(const std::string& url, const HttpGetOptions& options,
               const std::function<bool(const HttpHead&)>& on_head,
               const std::function<bool(std::string_view)>& on_chunk) override {
        std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
        if (!curl) return fail("cannot create an HTTP handle");
        Transfer t;
        t.curl = curl.get();
        t.on_head = &on_head;
        t.on_chunk = &on_chunk;
        CURL* c = curl.get();
        const char* protocols = options.allow_plain_http ? "http,https" : "https";
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // An address outside this list makes curl_easy_perform fail, so plain http gets no further
        // unless the options allow it.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(options.connect_timeout.count()));
        // A transfer slower than one byte per read time-out counts as stalled.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.read_timeout.count()));
        // Without it the transfer as a whole has no deadline and may last as long as data keeps
        // moving.
        if (options.total_timeout)
            curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout->count()));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

        const CURLcode rc = curl_easy_perform(c);
        // Comes before rc, because a refusal also surfaces there as a mere write error.
        if (t.aborted) return fail("transfer stopped");
        if (rc != CURLE_OK)
            return fail(std::string("HTTP request failed: ") + curl_easy_strerror(rc));
        // Reached only after success, so a failed connection does not produce a head.
        if (!t.head_done && !t.finish_head()) return fail("transfer stopped");
        return {};
    }

  private:
    std::string user_agent_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client(std::string user_agent) {
    return std::make_unique<CurlHttpClient>(std::move(user_agent));
}

}  // namespace zanvo::updates
