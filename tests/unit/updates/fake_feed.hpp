#pragma once
// An in-memory release feed behind the updater's HTTP interface.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "updates/http_client.hpp"

namespace zanvo::updates::testing {

class FakeHttp final : public HttpClient {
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
    std::vector<HttpGetOptions> options() const {
        std::lock_guard g(m_);
        return options_;
    }

    Status get(const std::string& url, const HttpGetOptions& options,
               const std::function<bool(const HttpHead&)>& on_head,
               const std::function<bool(std::string_view)>& on_chunk) override {
        Answer a;
        {
            std::lock_guard g(m_);
            requests_.push_back(url);
            options_.push_back(options);
            auto it = answers_.find(url);
            if (it == answers_.end()) return fail("connection refused");
            a = it->second;
        }
        HttpHead head{a.status, a.announce_length ? std::optional<std::uint64_t>(a.body.size())
                                                  : std::nullopt};
        if (!on_head(head)) return fail("transfer stopped");
        const std::size_t step = a.chunk ? a.chunk : std::max<std::size_t>(a.body.size(), 1);
        for (std::size_t at = 0; at < a.body.size(); at += step)
            if (!on_chunk(std::string_view(a.body).substr(at, step)))
                return fail("transfer stopped");
        return {};
    }

  private:
    mutable std::mutex m_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<HttpGetOptions> options_;
};

}  // namespace zanvo::updates::testing
