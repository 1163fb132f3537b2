/*
 * Stands in for the network: a test registers an answer per URL, and send() replays it through the
 * caller's head and chunk callbacks while recording what was asked. One mutex guards the answers
 * and both logs, and the accessors hand out copies taken under it, so a test may look while
 * another thread sends.
 */
#pragma once
// An in-memory release feed behind the updater's HTTP interface.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace zanvo::updates::testing {

class FakeHttp final : public http::Client {
  public:
    struct Answer {
        long status = 200;
        std::string body;
        bool announce_length = true;
        std::size_t chunk = 0;  // 0: the whole body at once
    };

    void set(const std::string& url, Answer a) {
        std::lock_guard g(m_);
        answers_[url] = std::move(a);
    }
    std::vector<std::string> requests() const {
        std::lock_guard g(m_);
        return requests_;
    }
    std::vector<http::Options> options() const {
        std::lock_guard g(m_);
        return options_;
    }

    // Serves GETs by URL; the client's get() lands here.
    Status send(const http::Request& request, const http::OnHead& on_head,
                const http::OnChunk& on_chunk) override {
        // The answer is copied out under the lock and replayed after its release, so a callback
        // can call set() or requests() without a deadlock.
        Answer a;
        {
            std::lock_guard g(m_);
            // Logged before the method and URL checks, so refused requests are recorded too.
            requests_.push_back(request.url);
            options_.push_back(request.options);
            if (request.method != http::Method::Get) return fail("only GET is served");
            auto it = answers_.find(request.url);
            if (it == answers_.end()) return fail("connection refused");
            a = it->second;
        }
        http::Head head;
        head.status = a.status;
        if (a.announce_length) head.content_length = a.body.size();
        if (on_head && !on_head(head)) return fail("transfer stopped");
        // A 10-byte body with chunk 4 arrives as 4, 4 and 2 bytes; an empty body makes no chunk
        // call.
        const std::size_t step = a.chunk ? a.chunk : std::max<std::size_t>(a.body.size(), 1);
        for (std::size_t at = 0; at < a.body.size(); at += step)
            if (on_chunk && !on_chunk(std::string_view(a.body).substr(at, step)))
                return fail("transfer stopped");
        return {};
    }

  private:
    mutable std::mutex m_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<http::Options> options_;
};

}  // namespace zanvo::updates::testing
