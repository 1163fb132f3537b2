/*
 * Drives HTTP/1.1 requests through libcurl's multi interface, many at once on one thread, and
 * wraps the same engine in a blocking client. The libcurl callbacks only record what arrived in a
 * per-transfer State; the user's handlers run later from dispatch(), outside libcurl, so they may
 * start or cancel transfers. A body moves one piece at a time: read() raises want_piece, wait()
 * unpauses libcurl, on_write stores the piece and dispatch() hands it over. Engines come from
 * create(), which sets libcurl up first, and a started transfer makes progress only while wait()
 * is called.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <mutex>

#include "context/deploy_settings.hpp"
#include "support/url.hpp"

namespace zanvo::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for negative values other than EOF,
               // and a plain char above 0x7f may be negative.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A header line arrives with its line ending, so CR and LF go too, but only at the back: "
    // text/html\r\n" becomes "text/html".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parse_length(std::string_view t) {
    // Nineteen digits give at most 9999999999999999999, which is below 2^64, so the multiplication
    // below cannot overflow. Twenty digits could.
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// The text of a header list entry is wiped before it is freed: it may hold a credential.
void free_header_list(curl_slist* list) {
    // explicit_bzero, unlike a memset just before a free, is not dropped by the optimiser.
    for (curl_slist* p = list; p; p = p->next)
        if (p->data) explicit_bzero(p->data, strlen(p->data));
    curl_slist_free_all(list);
}

// At least 1, because libcurl reads 0 as "use the default" for the connect time-out and as "no
// limit" for the total one.
long as_ms(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

// Lets the process-wide setup run once even when several threads create engines together. A failed
// setup is not retried: curl_ready stays false and each later create() returns nothing.
std::once_flag curl_init_once;
std::atomic<bool> curl_ready{false};
// libcurl's CA folder, or empty; looked up once, as it is the same for every engine.
std::string curl_ca_path;

void init_curl() {
    curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curl_ready) return;
    // With a CA folder, OpenSSL looks a certificate up when it needs one instead of parsing
    // the whole bundle into memory for every connection.
    if (CURL* probe = curl_easy_init()) {
        char* path = nullptr;
        std::error_code ec;
        // The error_code overload returns false for a folder that cannot be examined. An exception
        // here would escape std::call_once and leave the setup to run again.
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path && *path &&
            std::filesystem::is_directory(path, ec))
            curl_ca_path = path;
        curl_easy_cleanup(probe);
    }
}

}  // namespace

bool is_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Refusing CR and LF keeps a value from starting a header line of its own. Bytes from 0x80
        // up pass, and so does an empty value.
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

bool is_loopback_host(std::string_view host) {
    if (host == "[::1]") return true;
    // Dotted quad with the first part 127.
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // Cannot throw: the part was just checked to be one to three digits.
        const int v = std::stoi(std::string(part));
        if (v > 255 || (parts == 0 && v != 127)) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

Status Client::get(const std::string& url, const Options& options, const OnHead& on_head,
                   const OnChunk& on_chunk) {
    Request request;
    request.url = url;
    request.options = options;
    return send(request, on_head, on_chunk);
}

// ---------------------------------------------------------------------------------------------
// The engine.

namespace {

// Owned jointly by the engine's live list and the caller's CurlTransfer. libcurl holds a raw
// pointer to it as callback data, so the easy handle has to be gone before the State is freed.
// remove() clears owner, which lets a CurlTransfer outlive its engine.
struct State {
    CurlTransfers::Impl* owner = nullptr;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    Handlers handlers;
    std::chrono::milliseconds read_timeout{0};
    // Set only while the server owes something: from the request going out until the head, and
    // from read() until the next piece. Empty at other times, so a slow consumer never causes a
    // time-out.
    std::optional<SteadyClock::time_point> deadline;

    Head head;               // filled while the head arrives
    bool head_ready = false;  // the final head is complete, not yet handed over
    bool head_delivered = false;

    bool want_piece = false;  // read() asked for the next piece
    bool paused = false;      // libcurl holds data we refused for now
    bool piece_ready = false;
    std::string piece;

    bool finished = false;  // libcurl (or a time-out) ended the transfer
    Status result;
    bool dead = false;  // removed: no handler runs any more
};

}  // namespace

struct CurlTransfers::Impl {
    CURLM* multi = nullptr;
    std::string user_agent;
    std::vector<std::shared_ptr<State>> live;

    ~Impl() {
        // Walks a copy because remove() erases from live, and the copy keeps each State alive
        // meanwhile. The easy handles must leave before the multi handle is cleaned up.
        for (auto& s : std::vector<std::shared_ptr<State>>(live)) remove(*s);
        if (multi) curl_multi_cleanup(multi);
    }

    // Ends a transfer without running a handler. The header list is freed after the easy handle
    // because libcurl uses the list in place rather than copying it. Erasing from live may drop
    // the engine's last reference, so callers hold a shared_ptr of their own.
    void remove(State& s) {
        if (s.easy) {
            curl_multi_remove_handle(multi, s.easy);
            curl_easy_cleanup(s.easy);
            s.easy = nullptr;
        }
        if (s.header_list) {
            free_header_list(s.header_list);
            s.header_list = nullptr;
        }
        s.dead = true;
        s.owner = nullptr;
        std::erase_if(live, [&](const std::shared_ptr<State>& p) { return p.get() == &s; });
    }

    // Records the outcome only; on_done runs later from dispatch(). The first result stands, so a
    // later one cannot overwrite it.
    void finish(State& s, Status result) {
        if (s.finished) return;
        s.finished = true;
        s.result = std::move(result);
        s.deadline.reset();
    }

    // libcurl calls this once for each header line. Returning anything but len makes it abort the
    // transfer.
    static size_t on_header(char* data, size_t size, size_t n, void* user) {
        auto& s = *static_cast<State*>(user);
        const size_t len = size * n;
        if (s.dead) return 0;
        if (s.head_ready || s.head_delivered) return len;  // trailers
        const std::string_view line(data, len);
        // A status line opens a new head, so fields collected from an earlier one are dropped.
        if (line.starts_with("HTTP/")) {
            s.head = Head{};
            return len;
        }
        // The blank line closes the head. Only here is it known whether the head was interim or
        // final.
        if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status < 200) {  // an interim answer; the real head follows
                s.head = Head{};
                return len;
            }
            s.head.status = status;
            s.head_ready = true;
            // The wait for the head is over. No time-out runs from here until read() sets a new
            // deadline.
            s.deadline.reset();
            return len;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return len;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (iequals(name, "content-type") && !s.head.content_type)
            s.head.content_type = std::string(value);
        else if (iequals(name, "content-length") && !s.head.content_length)
            s.head.content_length = parse_length(value);
        return len;
    }

    static size_t on_write(char* data, size_t size, size_t n, void* user) {
        auto& s = *static_cast<State*>(user);
        const size_t len = size * n;
        if (s.dead) return 0;
        if (len == 0) return 0;
        // A piece is taken only when asked for; libcurl keeps the rest and stops reading.
        if (!s.head_delivered || !s.want_piece || s.piece_ready) {
            // On this return value libcurl keeps the data and offers it again after the transfer
            // is unpaused. The flag tells resume_asked() that there is something to unpause.
            s.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Copied because libcurl's buffer is valid only during this call. Clearing want_piece
        // limits one read() to one piece: the next call here pauses.
        s.piece.assign(data, len);
        s.piece_ready = true;
        s.want_piece = false;
        s.deadline.reset();
        return len;
    }

    // Once connected, just before the request goes out: the head's wait starts.
    static int on_prereq(void* user, char*, char*, int, int) {
        auto& s = *static_cast<State*>(user);
        // Connecting has its own limit, so read_timeout starts counting only at this point.
        if (!s.head_ready && !s.head_delivered) s.deadline = SteadyClock::now() + s.read_timeout;
        return CURL_PREREQFUNC_OK;
    }

    // Validates the request, then sets up the easy handle. A failure may leave the handle partly
    // configured; start() then frees it and the error reaches on_done.
    Status configure(State& s, const Request& r) {
        auto url = parse_url(r.url);
        if (!url) return fail("invalid URL");
        const bool plain = url->scheme == "http";
        // Plain http only where a test deployment talks to its loopback servers.
        const bool plain_ok = deploy::kLoopbackHttp && r.options.allow_plain_http && is_loopback_host(url->host);
        if (url->scheme != "https" && !(plain && plain_ok))
            return fail("insecure or unsupported URL");
        // A CR or LF would begin another header line, and a colon or blank inside a name would
        // change where the name ends.
        for (const auto& h : r.headers)
            if (h.name.empty() || h.name.find_first_of(":\r\n \t") != std::string::npos ||
                !is_header_value(h.value))
                return fail("invalid header");

        CURL* c = s.easy;
        const char* protocols = plain ? "http" : "https";
        curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // One transfer per connection: the paused-body handling is the same on every server.
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Keeps libcurl from using signals for its time-outs, which does not work well with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate matches the host name, in addition to the chain
        // check above.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!curl_ca_path.empty()) {
            // Clears the default bundle file; otherwise it would still be loaded beside the
            // folder.
            curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(c, CURLOPT_CAPATH, curl_ca_path.c_str());
        }
        // Our headers go to the server only, never into a proxy's CONNECT.
        curl_easy_setopt(c, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
        // Keeps a proxy's answer to CONNECT away from on_header, where its blank line could be
        // taken for the end of the server's head.
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, as_ms(r.options.connect_timeout));
        if (r.options.total_timeout)
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, as_ms(*r.options.total_timeout));
        if (!user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());

        curl_slist* list = nullptr;
        auto add = [&](const std::string& line) {
            // On failure libcurl returns null and leaves the old list intact, so list keeps its
            // value and can still be freed.
            curl_slist* next = curl_slist_append(list, line.c_str());
            if (!next) return false;
            list = next;
            return true;
        };
        bool ok = true;
        for (const auto& h : r.headers) {
            std::string line = h.name + ": " + h.value;
            // The list stores its own copy, so this line can be wiped at once. After a failed
            // append the loop still goes on, adding nothing more.
            ok = ok && add(line);
            explicit_bzero(line.data(), line.size());
        }
        if (r.method == Method::Post) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            const std::string& body = r.json_body ? *r.json_body : std::string();
            // The size has to be set before the body: COPYPOSTFIELDS copies that many bytes, and
            // without it would stop at the first zero byte. The copy is needed because body ends
            // with this block.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
            if (r.json_body) ok = ok && add("Content-Type: application/json");
            // An empty value removes the Expect header that libcurl may add to larger posts, which
            // would make it wait for a 100 answer before sending the body.
            ok = ok && add("Expect:");
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        // Stored before the check so that remove() frees the list on the failure path too.
        s.header_list = list;
        if (!ok) return fail("out of memory");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        // A raw pointer, valid because live keeps the State until remove() has freed the easy
        // handle.
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::on_prereq);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, &s);
        return {};
    }

    void take_messages() {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            for (auto& s : live) {
                if (s->easy != m->easy_handle) continue;
                // A transfer that libcurl calls successful still fails here if no final head was
                // seen, so on_done never reports success without a preceding head.
                if (m->data.result == CURLE_OK)
                    finish(*s, s->head_ready || s->head_delivered ? Status{} : fail("no response head"));
                else
                    finish(*s, fail(std::string("HTTP request failed: ") +
                                    curl_easy_strerror(m->data.result)));
                break;
            }
        }
    }

    void take_timeouts() {
        const auto now = SteadyClock::now();
        for (auto& s : live)
            if (!s->finished && s->deadline && now >= *s->deadline) {
                // Taken out of the multi handle at once so that libcurl drives it no further. The
                // easy handle itself is freed later by remove().
                curl_multi_remove_handle(multi, s->easy);
                finish(*s, fail("HTTP request failed: the server stopped answering"));
            }
    }

    // Runs the handlers that are due; true when any ran.
    bool dispatch() {
        bool ran = false;
        // Handlers may start or destroy transfers, which changes live, so the loop walks a copy
        // that also keeps each State valid. Transfers started by a handler wait for the next call.
        // After each handler, dead is checked again because the handler may have destroyed its own
        // transfer.
        for (auto& sp : std::vector<std::shared_ptr<State>>(live)) {
            State& s = *sp;
            if (s.dead) continue;
            if (s.head_ready && !s.head_delivered) {
                s.head_ready = false;
                s.head_delivered = true;
                ran = true;
                const bool go = s.handlers.on_head ? s.handlers.on_head(s.head) : true;
                if (s.dead) continue;
                if (!go) {
                    remove(s);
                    continue;
                }
            }
            if (s.piece_ready) {
                s.piece_ready = false;
                // Moved out before the call, so the view given to on_piece lasts only for that
                // call.
                std::string piece = std::move(s.piece);
                s.piece.clear();
                ran = true;
                if (s.handlers.on_piece) s.handlers.on_piece(piece);
                if (s.dead) continue;
            }
            // After the head, the end is reported only in answer to read(). If the last piece and
            // the end arrive together, on_piece runs first; when it calls read(), want_piece turns
            // true and on_done follows in the same pass. A failure before the head needs no
            // read().
            if (s.finished && (!s.head_delivered || s.want_piece) && !s.piece_ready) {
                ran = true;
                // The handler and result are taken out and the transfer removed first, so
                // running() no longer counts it when on_done runs.
                auto on_done = std::move(s.handlers.on_done);
                const Status result = s.result;
                remove(s);
                if (on_done) on_done(result);
            }
        }
        return ran;
    }

    // Mirrors the conditions in dispatch(). The two must change together, or wait() could block
    // while a handler is ready to run.
    bool due() const {
        return std::any_of(live.begin(), live.end(), [](const std::shared_ptr<State>& s) {
            return !s->dead && ((s->head_ready && !s->head_delivered) || s->piece_ready ||
                                (s->finished && (!s->head_delivered || s->want_piece)));
        });
    }

    void resume_asked() {
        for (auto& sp : std::vector<std::shared_ptr<State>>(live)) {
            State& s = *sp;
            if (s.dead || !s.want_piece || !s.paused || s.finished) continue;
            // Cleared before the call below, because on_write may pause again during it and that
            // new value must stand.
            s.paused = false;
            // May hand the held data to on_write at once.
            curl_easy_pause(s.easy, CURLPAUSE_CONT);
        }
    }

    void wait(std::chrono::milliseconds timeout) {
        // Comes before due(), since resuming may already produce a piece and make polling
        // unnecessary.
        resume_asked();
        if (due()) {
            dispatch();
            return;
        }
        const auto now = SteadyClock::now();
        auto limit = std::max(timeout, std::chrono::milliseconds(0));
        for (auto& s : live)
            if (!s->finished && s->deadline) {
                // Rounded up: with 0.4 ms left, rounding down would give 0 and make the loop spin
                // until the deadline. A deadline already past gives a negative value, which is
                // clamped to 0.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*s->deadline - now);
                limit = std::max(std::chrono::milliseconds(0), std::min(limit, left));
            }
        // curl_multi_poll takes an int. The cap of one day is 86,400,000 ms, which fits, so a huge
        // timeout cannot wrap when narrowed.
        const int ms = static_cast<int>(std::min<std::int64_t>(limit.count(), 24 * 3600 * 1000));
        curl_multi_poll(multi, nullptr, 0, ms, nullptr);
        int running = 0;
        curl_multi_perform(multi, &running);
        // Completions are taken before time-outs, so a transfer that ended in this round keeps its
        // real result even if its deadline has just passed.
        take_messages();
        take_timeouts();
        dispatch();
    }
};

namespace {

class CurlTransfer final : public Transfer {
public:
    explicit CurlTransfer(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ~CurlTransfer() override {
        // The owner is null once the transfer was removed or the engine destroyed, and nothing is
        // left to cancel then.
        if (s_->owner) s_->owner->remove(*s_);
    }
    void read() override {
        State& s = *s_;
        // Repeated calls before a piece arrives have no effect and do not extend the deadline. The
        // transfer is unpaused only by the next wait().
        if (s.dead || s.want_piece) return;
        s.want_piece = true;
        if (!s.finished) s.deadline = SteadyClock::now() + s.read_timeout;
    }

private:
    std::shared_ptr<State> s_;
};

}  // namespace

CurlTransfers::CurlTransfers(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CurlTransfers::~CurlTransfers() = default;

std::unique_ptr<CurlTransfers> CurlTransfers::create(std::string user_agent) {
    std::call_once(curl_init_once, init_curl);
    if (!curl_ready) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (!impl->multi) return nullptr;
    impl->user_agent = std::move(user_agent);
    // std::make_unique cannot reach the private constructor.
    return std::unique_ptr<CurlTransfers>(new CurlTransfers(std::move(impl)));
}

std::unique_ptr<Transfer> CurlTransfers::start(const Request& request, Handlers handlers) {
    Impl& m = *impl_;
    auto s = std::make_shared<State>();
    s->owner = &m;
    s->handlers = std::move(handlers);
    s->read_timeout = std::max(request.options.read_timeout, std::chrono::milliseconds(1));
    // Listed before it is configured, so that a setup failure also travels through dispatch() to
    // on_done instead of being returned here.
    m.live.push_back(s);
    s->easy = curl_easy_init();
    Status ok = s->easy ? m.configure(*s, request) : fail("out of memory");
    if (ok && curl_multi_add_handle(m.multi, s->easy) != CURLM_OK) ok = fail("HTTP client unavailable");
    if (!ok) {
        // Reported by the next wait(), like any other failure before the head.
        if (s->easy) {
            // This handle is not in the multi handle, so it is freed directly. A header list
            // already built stays with the State until remove().
            curl_easy_cleanup(s->easy);
            s->easy = nullptr;
        }
        m.finish(*s, std::move(ok));
    }
    return std::make_unique<CurlTransfer>(std::move(s));
}

void CurlTransfers::wait(std::chrono::milliseconds timeout) { impl_->wait(timeout); }

// The libcurl call meant for use from a thread other than the polling one; it touches no State.
void CurlTransfers::wake() { curl_multi_wakeup(impl_->multi); }

std::size_t CurlTransfers::running() const { return impl_->live.size(); }

// ---------------------------------------------------------------------------------------------
// The blocking form: one request on an engine of its own.

namespace {

class CurlClient final : public Client {
public:
    explicit CurlClient(std::string user_agent) : user_agent_(std::move(user_agent)) {}

    Status send(const Request& request, const OnHead& on_head, const OnChunk& on_chunk) override {
        // Each call gets an engine of its own, so calls share no connections or transfer state.
        auto engine = CurlTransfers::create(user_agent_);
        if (!engine) return fail("HTTP client unavailable");
        std::optional<Status> result;
        std::unique_ptr<Transfer> transfer;
        Handlers h;
        h.on_head = [&](const Head& head) {
            if (on_head && !on_head(head)) {
                // Returning false ends the transfer without on_done, so the result has to be set
                // here or the loop below would never finish.
                result = fail("transfer stopped");
                return false;
            }
            transfer->read();
            return true;
        };
        h.on_piece = [&](std::string_view piece) {
            if (on_chunk && !on_chunk(piece)) {
                result = fail("transfer stopped");
                // Destroys the transfer from inside its own handler. This works because dispatch()
                // still holds the State, and with it the running lambda. No on_done follows, hence
                // the result set above.
                transfer.reset();
                return;
            }
            transfer->read();
        };
        h.on_done = [&](const Status& s) { result = s; };
        // The handlers use transfer, which is assigned before any of them can run: start() calls
        // none, only wait() does.
        transfer = engine->start(request, std::move(h));
        const auto& cancelled = request.options.cancelled;
        // Short slices let cancelled be asked about five times a second on a silent connection.
        // Without it the loop can sleep until something happens.
        const std::chrono::milliseconds slice =
            cancelled ? std::chrono::milliseconds(200) : std::chrono::hours(1);
        while (!result) {
            engine->wait(slice);
            // The result is checked first, so a request that has just completed is not reported as
            // cancelled.
            if (!result && cancelled && cancelled()) {
                transfer.reset();
                result = fail("HTTP request cancelled");
            }
        }
        return *result;
    }

private:
    std::string user_agent_;
};

}  // namespace

std::unique_ptr<Client> make_curl_client(std::string user_agent) {
    return std::make_unique<CurlClient>(std::move(user_agent));
}

}  // namespace zanvo::http
