/*
 * Holds a push stream open to the chat server, shows valid events and acknowledges them. A piece
 * of the body is parsed into a queue, whose events go one by one through validation, the consent
 * check, showing on a blocking thread and the acknowledgement; an empty queue asks for the next
 * piece. The shared state has no lock, so handlers and timers must run on the loop's thread.
 * Status 401 or 403, an unusable token or a consent that no longer matches ends the run, while
 * other stream failures lead to a delayed reconnect.
 */
#include "push_stream/receiver.hpp"

#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "push_stream/event_stream.hpp"
#include "push_stream/push_event.hpp"
#include "support/files.hpp"

namespace zanvo::push {

std::optional<Start> read_start(int fd) {
    // One byte beyond the limit is requested so that a message of exactly kMaxStartBytes can be
    // told from a longer one.
    auto text = read_fd_up_to(fd, kMaxStartBytes + 1);
    if (!text || text->size() > kMaxStartBytes) return std::nullopt;
    return start_from_text(*text);
}

std::optional<Start> read_start_from_stdin() { return read_start(STDIN_FILENO); }

void SeenIds::remember(const std::string& id) {
    // order_ and set_ hold the same ids. A repeated id keeps its old place, since queueing it
    // twice would let one eviction forget it while order_ still held it.
    if (contains(id)) return;
    if (order_.size() >= kSeenCapacity) {
        set_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(id);
    set_.insert(id);
}

std::optional<std::string> push_authorization(std::string_view receiver_token) {
    std::string value = "Push " + std::string(receiver_token);
    if (!http::is_header_value(value)) return std::nullopt;
    return value;
}

namespace {

class Receiver {
public:
    Receiver(const Start& start, const ReceiverDeps& deps) : start_(start), d_(deps) {}

    ~Receiver() {
        // Dropped where it stands: no handler of ours runs after this.
        *alive_ = false;
        stream_.reset();
        ack_.reset();
    }

    void begin() {
        watch();
        if (!done_) stream_begin();
    }

    bool done() const { return done_; }

private:
    // A callback that does nothing once the receiver is done or gone.
    template <class F>
    std::function<void()> guarded(F f) {
        // Timers may fire after the receiver is destroyed, so the weak pointer is checked before
        // any member is touched.
        return [life = std::weak_ptr<bool>(alive_), this, f = std::move(f)]() mutable {
            auto alive = life.lock();
            if (alive && *alive && !done_) f();
        };
    }

    void finish() {
        if (done_) return;
        done_ = true;
        stream_.reset();
        ack_.reset();
        d_.loop->quit(0);
    }

    // --- consent watcher

    void watch() {
        // The first call runs inside begin(), so a stale consent ends things before any connection
        // is made.
        if (!d_.consent_matches(start_)) return finish();
        d_.loop->post_after(d_.timing.watch_period, guarded([this] { watch(); }));
    }

    // --- stream loop

    http::Options options(std::optional<std::chrono::milliseconds> total = std::nullopt) const {
        http::Options o;
        o.connect_timeout = d_.timing.connect_timeout;
        o.read_timeout = d_.timing.read_timeout;
        o.total_timeout = total;
        o.allow_plain_http = d_.allow_plain_http;
        return o;
    }

    void stream_begin() {
        auto auth = push_authorization(start_.binding.receiver_token);
        if (!auth) return finish();
        base_ = start_.binding.api_origin + "/api/push/desktop";
        authorization_ = std::move(*auth);
        backoff_ = 1;
        connect();
    }

    void connect() {
        http::Request r;
        r.url = base_ + "/events";
        r.headers = {{"Authorization", authorization_, true}};
        r.options = options();
        http::Handlers h;
        // These handlers hold a bare this and use stream_, so start must return before the first
        // of them runs, and the transfer must be dropped before the receiver goes.
        h.on_head = [this](const http::Head& head) { return on_stream_head(head); };
        h.on_piece = [this](std::string_view piece) { on_piece(piece); };
        h.on_done = [this](const Status&) { wait_and_reconnect(); };
        stream_ = d_.http->start(r, std::move(h));
    }

    bool on_stream_head(const http::Head& head) {
        if (head.status == 401 || head.status == 403) {
            finish();
            return false;
        }
        // A prefix test, so "text/event-stream; charset=utf-8" is accepted too.
        if (head.status != 200 || !head.content_type ||
            !head.content_type->starts_with("text/event-stream")) {
            wait_and_reconnect();
            return false;
        }
        // A good head ends the run of failures. Bytes held from the last connection are dropped,
        // or a half block would be glued to the new stream's first one.
        backoff_ = 1;
        pending_ = PendingBuffer{};
        stream_->read();
        arm_quiet();
        return true;
    }

    void on_piece(std::string_view piece) {
        auto events = parse_event_stream(pending_, piece);
        if (!events) return wait_and_reconnect();
        queue_.assign(std::make_move_iterator(events->begin()), std::make_move_iterator(events->end()));
        handle_next();
    }

    void wait_and_reconnect() {
        stream_.reset();
        queue_.clear();
        // The doubling happens when the timer fires, so the first failure waits 1 unit and the
        // next one uses the doubled value, up to kMaxBackoffSeconds.
        const auto delay = d_.timing.backoff_second * static_cast<long>(backoff_);
        d_.loop->post_after(delay, guarded([this] {
            backoff_ = std::min(backoff_ * 2, kMaxBackoffSeconds);
            connect();
        }));
    }

    // Events of one piece, strictly one after another; the body is read again only after.
    void handle_next() {
        while (!queue_.empty()) {
            Json event = std::move(queue_.front());
            queue_.pop_front();
            if (!validate_push_event(event, start_.binding.account_id,
                                     start_.binding.installation_id, d_.now()))
                continue;
            std::string id = event["event_id"].get<std::string>();
            // Read again for each event, since consent may have been withdrawn after the last
            // watch tick.
            if (!d_.consent_matches(start_)) return finish();
            // An id shown earlier came back, so it is acknowledged without a second notification.
            if (seen_.contains(id)) return acknowledge(id);
            return show(std::move(event), std::move(id));
        }
        // The stream may have been dropped while a notification or acknowledgement was pending.
        if (stream_) stream_->read();
    }

    void show(Json event, std::string id) {
        auto shown_cb = [life = std::weak_ptr<bool>(alive_), this, id](bool shown) {
            auto alive = life.lock();
            if (alive && *alive && !done_) on_shown(id, shown);
        };
        Loop* loop = d_.loop;
        // The task works on its own copies, as the receiver may be gone before it ends. The result
        // is posted back so that shown_cb tests alive_ on the loop's thread; the loop itself must
        // outlive the task.
        d_.blocking->spawn_blocking(
            [loop, show = d_.show, dir = std::filesystem::path(start_.dir), event = std::move(event),
             shown_cb = std::move(shown_cb)]() mutable {
                bool shown = false;
                try {
                    shown = show && show(dir, event);
                } catch (...) {
                    shown = false;  // a failed task counts as not shown
                }
                loop->post([shown_cb = std::move(shown_cb), shown] { shown_cb(shown); });
            });
    }

    void on_shown(const std::string& id, bool shown) {
        // Not shown: neither remembered nor acknowledged, so the server may offer it again.
        if (!shown) return handle_next();
        // Remembered before the request, so if the acknowledgement is lost a repeat offer is not
        // shown again.
        seen_.remember(id);
        acknowledge(id);
    }

    void acknowledge(const std::string& id) {
        http::Request r;
        r.method = http::Method::Post;
        r.url = base_ + "/ack";
        r.headers = {{"Authorization", authorization_, true}};
        r.json_body = json_dump(Json{{"event_id", id}});
        r.options = options(d_.timing.ack_timeout);
        http::Handlers h;
        // The answer's status and body do not matter, nor does a failure; never repeated.
        h.on_head = [this](const http::Head&) {
            ack_done();
            return false;
        };
        h.on_done = [this](const Status&) { ack_done(); };
        ack_ = d_.http->start(r, std::move(h));
    }

    void ack_done() {
        ack_.reset();
        arm_quiet();
        handle_next();
    }

    // on_quiet runs once quiet_after has passed since the latest call here.
    void arm_quiet() {
        if (!d_.on_quiet) return;
        // Old timers are not cancelled, they just find a newer number: after two calls the first
        // timer holds 1, sees 2 and does nothing.
        const auto token = ++quiet_token_;
        d_.loop->post_after(d_.timing.quiet_after, guarded([this, token] {
            if (token == quiet_token_) d_.on_quiet();
        }));
    }

    const Start start_;
    const ReceiverDeps d_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool done_ = false;

    std::string base_;
    std::string authorization_;
    std::uint64_t backoff_ = 1;
    std::uint64_t quiet_token_ = 0;
    SeenIds seen_;
    PendingBuffer pending_;
    std::deque<Json> queue_;
    std::unique_ptr<http::Transfer> stream_;
    std::unique_ptr<http::Transfer> ack_;
};

}  // namespace

void receive_push_stream(const Start& start, const ReceiverDeps& deps) {
    Receiver receiver(start, deps);
    receiver.begin();
    // begin() may already have finished, with its quit coming before the loop ran; running now
    // could wait with no timer or transfer left to end it.
    if (!receiver.done()) deps.loop->run();
}

}  // namespace zanvo::push
