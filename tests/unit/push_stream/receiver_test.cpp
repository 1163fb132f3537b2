// The receiver's stream loop and consent watcher on a virtual clock, against a scripted HTTP
// fake that honours the read and total time-outs the receiver asks for.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "fakes/host/fake_runtime.hpp"
#include "push_stream/receiver.hpp"

using namespace zanvo;
using namespace zanvo::push;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

const std::string kAccount = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
const std::string kInstallation = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
const std::string kOrigin = "https://chat.example";
const std::string kToken = std::string(43, 'T');
// Wall-clock seconds at virtual time zero; deps.now adds the loop's whole seconds to it.
constexpr std::uint64_t kEpoch = 1'700'000'000;

// Timers and posted work on virtual time; run() goes until quit() or the time limit.
class VirtualLoop final : public Loop {
public:
    bool post(std::function<void()> fn) override { return post_after(0ms, std::move(fn)); }
    // Entries with equal times run in the order they were posted, because a multimap inserts a new
    // equal key after the old ones. After quit() the work is dropped and the caller gets false.
    bool post_after(milliseconds delay, std::function<void()> fn) override {
        if (quit_) return false;
        timers_.emplace(now + delay, std::move(fn));
        return true;
    }
    bool quit(int code) override {
        // The first code stays; a later quit() doesn't replace it.
        if (!quit_) quit_ = code;
        return true;
    }
    bool on_loop_thread() const override { return true; }
    int run() override {
        // Time jumps straight to the next entry, so an hour of timers costs no real waiting. An
        // entry due exactly at the limit still runs.
        while (!quit_ && !timers_.empty() && timers_.begin()->first <= limit) {
            auto it = timers_.begin();
            now = it->first;
            // Taken out of the map before the call, since fn() may post more work or quit, and the
            // entry must not run twice.
            auto fn = std::move(it->second);
            timers_.erase(it);
            fn();
        }
        // Without a quit the clock ends on the limit, even if the timers ran out earlier, and the
        // result is -1. After a quit, now stays at the moment of the callback that quit, which the
        // tests compare.
        if (!quit_) now = limit;
        return quit_.value_or(-1);
    }
    bool ended() const { return quit_.has_value(); }

    milliseconds now{0};
    milliseconds limit{std::chrono::hours(1)};

private:
    std::multimap<milliseconds, std::function<void()>> timers_;
    std::optional<int> quit_;
};

// How one connection goes, step by step; pieces wait for read().
struct Script {
    std::optional<long> status = 200;  // nothing: the connection fails before a head
    std::string content_type = "text/event-stream";
    milliseconds head_after{0};
    // A pause counts from the read() that asks for the piece, not from the piece before it, so a
    // slow consumer shifts all later pieces.
    std::vector<std::pair<milliseconds, std::string>> pieces;  // each after read(), after its pause
    // What a read() meets once the pieces are used up: a clean end, an immediate failure, or
    // nothing until the read time-out fails the transfer.
    enum class Then { End, Fail, Silence } then = Then::Silence;
};

// Shared between the test and the transfer, so it can still be examined after the receiver has
// destroyed the transfer. The flag cancelled is set by the transfer's destructor, and so also
// after a transfer that had already finished.
struct Call {
    http::Request request;
    milliseconds at;
    bool cancelled = false;
    int reads = 0;
};

class FakeTransfers final : public http::Transfers {
public:
    explicit FakeTransfers(VirtualLoop& loop) : loop_(loop) {}

    // Chooses the script for the n-th "/events" connection, counted from 1.
    std::function<Script(int n)> stream = [](int) { return Script{}; };
    // The acknowledgement's answer after this pause; past the request's total, it times out.
    std::function<milliseconds(const std::string& event_id)> ack_after = [](const std::string&) {
        return 10ms;
    };
    std::vector<std::shared_ptr<Call>> calls;

    std::vector<std::shared_ptr<Call>> of(const std::string& suffix) const {
        std::vector<std::shared_ptr<Call>> out;
        for (auto& c : calls)
            if (c->request.url.ends_with(suffix)) out.push_back(c);
        return out;
    }
    std::vector<milliseconds> connect_times() const {
        std::vector<milliseconds> out;
        for (auto& c : of("/events")) out.push_back(c->at);
        return out;
    }
    // Ids in the order their acknowledgements were sent, including those that timed out.
    std::vector<std::string> acked() const {
        std::vector<std::string> out;
        for (auto& c : of("/ack")) out.push_back(Json::parse(*c->request.json_body)["event_id"]);
        return out;
    }

    // Records the call first, then schedules its outcome on the loop. No handler runs inside
    // start(), so the receiver can store the returned transfer before it hears from it.
    std::unique_ptr<http::Transfer> start(const http::Request& r, http::Handlers h) override {
        auto call = std::make_shared<Call>(Call{r, loop_.now});
        calls.push_back(call);
        auto t = std::make_unique<FakeTransfer>(loop_, call, std::move(h));
        if (r.url.ends_with("/ack")) {
            // Asked at the moment the acknowledgement starts, not when it is answered; tests use
            // this to change state while the request is under way.
            const auto pause = ack_after(Json::parse(*r.json_body)["event_id"]);
            // A pause equal to the total is still answered. With a total of 5 s, a pause of 60 s
            // becomes a failure at 5 s.
            if (r.options.total_timeout && pause > *r.options.total_timeout)
                t->fail_after(*r.options.total_timeout);
            else
                t->head_after(pause, {204, std::nullopt, 0});
        } else {
            // The call is already in the list here, so the first stream gets n = 1.
            t->script = stream(static_cast<int>(of("/events").size()));
            if (!t->script.status)
                t->fail_after(t->script.head_after);
            else if (t->script.head_after > r.options.read_timeout)
                t->fail_after(r.options.read_timeout);
            else
                t->head_after(t->script.head_after,
                              {*t->script.status, t->script.content_type, std::nullopt});
        }
        return t;
    }

private:
    class FakeTransfer final : public http::Transfer {
    public:
        FakeTransfer(VirtualLoop& loop, std::shared_ptr<Call> call, http::Handlers h)
            : loop_(loop), call_(std::move(call)), h_(std::move(h)) {}
        // Silences everything still scheduled for this transfer, so destroying it is how the
        // receiver cancels.
        ~FakeTransfer() override {
            call_->cancelled = true;
            *alive_ = false;
        }
        // One read() leads to at most one piece or to the end of the transfer; nothing arrives
        // unasked. That makes the count of reads a measure of how the receiver holds back the
        // body.
        void read() override {
            ++call_->reads;
            if (next_ < script.pieces.size()) {
                const auto& [pause, data] = script.pieces[next_];
                if (pause > call_->request.options.read_timeout) return fail_after(call_->request.options.read_timeout);
                // Advanced before the piece is delivered, so a read() made from inside on_piece
                // asks for the following one.
                ++next_;
                // The lambda owns a copy of the text, which therefore stays valid even if on_piece
                // destroys this transfer and its script.
                later(pause, [this, data = data] { h_.on_piece(data); });
                return;
            }
            switch (script.then) {
                case Script::Then::End: return later(0ms, [this] { h_.on_done(Status{}); });
                case Script::Then::Fail: return fail_after(0ms);
                case Script::Then::Silence: return fail_after(call_->request.options.read_timeout);
            }
        }
        void head_after(milliseconds d, http::Head head) {
            later(d, [this, head] { h_.on_head(head); });
        }
        void fail_after(milliseconds d) {
            later(d, [this] { h_.on_done(fail("failed")); });
        }
        Script script;

    private:
        // The callback may come due after the transfer is gone. It holds only a weak reference to
        // alive_, and checks that before fn() touches the captured this.
        void later(milliseconds d, std::function<void()> fn) {
            loop_.post_after(d, [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
                if (auto a = alive.lock(); a && *a) fn();
            });
        }
        VirtualLoop& loop_;
        std::shared_ptr<Call> call_;
        http::Handlers h_;
        std::size_t next_ = 0;
        std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    };

    VirtualLoop& loop_;
};

// Runs every blocking task at once, on the loop thread.
class InlineRuntime final : public host::Runtime {
public:
    // The task has finished when spawn() returns, so with this runtime showing a notification
    // takes no virtual time; only acknowledgements and pauses move the clock.
    void spawn(std::function<void()> t) override { t(); }
    void spawn_blocking(std::function<void()> t) override { t(); }
};

// Builds an event that is valid for the fixture's binding; tests spoil one field at a time. The
// expiry is a decimal string, not a number, and the name of the target id depends on the kind:
// channel_id for a channel message, conversation_id for the others.
Json event(const std::string& id, const std::string& kind = "direct_message",
           std::uint64_t expires = kEpoch + 3600) {
    Json e = {{"kind", kind},          {"event_id", id},
              {"account_id", kAccount}, {"installation_id", kInstallation},
              {"expires_at", std::to_string(expires)}};
    e[kind == "channel_message" ? "channel_id" : "conversation_id"] =
        "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
    return e;
}

// Frames the event as one server-sent event, closed by the blank line. The id line repeats
// event_id, as the two have to agree for the stream to be accepted.
std::string block(const Json& e) {
    return "event: push\nid: " + e.value("event_id", "") + "\ndata: " + e.dump() + "\n\n";
}

// Pads n to twelve digits, so uuid(9) ends in 000000000009 and different small numbers give
// different ids.
std::string uuid(int n) {
    char b[40];
    std::snprintf(b, sizeof b, "00000000-0000-4000-8000-%012d", n);
    return b;
}

// Wires the receiver to the fakes and keeps what it did. Tests set the scripts, consent or failing
// first, then call run(), which returns at a quit or at the time limit, and then look at the
// records.
class ReceiverTest : public ::testing::Test {
protected:
    ReceiverTest() {
        start.binding = {kAccount, kInstallation, kOrigin, kToken};
        start.dir = "/push";
        start.generation = "0b9f8e7d-6c5b-4a39-8281-706f5e4d3c2b";
        deps.loop = &loop;
        deps.http = &http;
        deps.blocking = &runtime;
        deps.consent_matches = [this](const Start& s) {
            ++consent_reads;
            EXPECT_EQ(s, start);
            return consent;
        };
        // The log takes every attempt and shown only the successful ones, so a failed notification
        // can be told from one that was never tried.
        deps.show = [this](const std::filesystem::path& dir, const Json& e) {
            EXPECT_EQ(dir, "/push");
            const std::string id = e["event_id"];
            log.push_back("show " + id);
            if (failing.count(id)) return false;
            shown.push_back(id);
            return true;
        };
        // Whole seconds, rounded down: at 999 ms the receiver still sees kEpoch.
        deps.now = [this] { return kEpoch + static_cast<std::uint64_t>(loop.now.count() / 1000); };
    }

    void run(milliseconds limit = std::chrono::hours(1)) {
        loop.limit = limit;
        receive_push_stream(start, deps);
    }
    // One accepted stream that carries these pieces, then stays silent.
    void serve(std::vector<std::string> pieces) {
        // Only the first connection carries the pieces. A reconnect gets an accepted, silent
        // stream, so nothing is delivered twice by accident.
        http.stream = [pieces](int n) {
            Script s;
            if (n == 1)
                for (auto& p : pieces) s.pieces.push_back({0ms, p});
            return s;
        };
    }

    Start start;
    VirtualLoop loop;
    // Keeps a reference to loop, which is therefore declared, and so constructed, before it.
    FakeTransfers http{loop};
    InlineRuntime runtime;
    ReceiverDeps deps;
    bool consent = true;
    int consent_reads = 0;
    std::set<std::string> failing;
    std::vector<std::string> shown;
    std::vector<std::string> log;
};

}  // namespace

TEST_F(ReceiverTest, StreamRequestIsFormedOnce) {
    serve({});
    run(10s);
    auto streams = http.of("/events");
    ASSERT_EQ(streams.size(), 1u);
    const auto& r = streams[0]->request;
    EXPECT_EQ(r.method, http::Method::Get);
    EXPECT_EQ(r.url, "https://chat.example/api/push/desktop/events");
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].name, "Authorization");
    EXPECT_EQ(r.headers[0].value, "Push " + kToken);
    EXPECT_TRUE(r.headers[0].sensitive);
    EXPECT_EQ(r.options.connect_timeout, 8s);
    EXPECT_EQ(r.options.read_timeout, 35s);
    EXPECT_FALSE(r.options.total_timeout);
    EXPECT_FALSE(r.options.allow_plain_http);
}

TEST_F(ReceiverTest, RefusedAnswersBackOffUpToThirtySeconds) {
    struct Case {
        const char* what;
        Script script;
    };
    // Each script differs from an accepted stream in one respect only: its status, its content
    // type or the lack of any head.
    Script status500, status404, redirect, html, no_connection;
    status500.status = 500;
    status404.status = 404;
    redirect.status = 302;
    html.content_type = "text/html";
    no_connection.status.reset();
    Script upper;
    // The type is compared with its case, so this spelling is refused just like text/html.
    upper.content_type = "Text/Event-Stream";
    for (const auto& c : {Case{"500", status500}, Case{"404", status404}, Case{"302", redirect},
                          Case{"200 text/html", html}, Case{"200 other case", upper},
                          Case{"no connection", no_connection}}) {
        VirtualLoop l;
        FakeTransfers h{l};
        h.stream = [&](int) { return c.script; };
        // The copy still reads the fixture's clock and consent; only the loop and the transfers
        // are fresh for each case. No events are sent here, so the fixture's clock standing still
        // doesn't matter.
        auto d = deps;
        d.loop = &l;
        d.http = &h;
        l.limit = 200s;
        receive_push_stream(start, d);
        // The waits are 1, 2, 4, 8 and 16 s, then 30 s each time instead of 32. The next attempt
        // would come at 211 s, past the limit.
        const std::vector<milliseconds> expected = {0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s, 121s, 151s, 181s};
        EXPECT_EQ(h.connect_times(), expected) << c.what;
        EXPECT_FALSE(l.ended()) << c.what;
    }
}

TEST_F(ReceiverTest, AcceptedStreamResetsTheBackOff) {
    // Refused four times, then accepted and broken at once, then refused again.
    http.stream = [](int n) {
        Script s;
        // Connection 5 alone is accepted. Its parameter after the type shows that a charset does
        // not make the stream a refused one.
        if (n <= 4 || n >= 6) s.status = 503;
        if (n == 5) {
            s.content_type = "text/event-stream;charset=utf-8";
            s.then = Script::Then::Fail;
        }
        return s;
    };
    run(40s);
    // 0, 1, 3, 7 refused; 15 accepted and broken: 1 s; then 2, 4, 8 ...
    const std::vector<milliseconds> expected = {0s, 1s, 3s, 7s, 15s, 16s, 18s, 22s, 30s};
    EXPECT_EQ(http.connect_times(), expected);
}

TEST_F(ReceiverTest, UnauthorizedEndsTheReceiverForGood) {
    for (long status : {401L, 403L}) {
        VirtualLoop l;
        FakeTransfers h{l};
        h.stream = [&](int n) {
            Script s;
            // The first answer is an ordinary failure, so the end is also tested on a retry. A
            // loop that went on would connect again at 3 s, well inside the default hour.
            s.status = n == 1 ? 500 : status;
            return s;
        };
        auto d = deps;
        d.loop = &l;
        d.http = &h;
        receive_push_stream(start, d);
        EXPECT_TRUE(l.ended()) << status;
        EXPECT_EQ(h.connect_times(), (std::vector<milliseconds>{0s, 1s})) << status;
    }
}

TEST_F(ReceiverTest, SilentStreamReconnectsAfterTheReadTimeout) {
    serve({":keep-alive\n\n"});
    run(80s);
    // The comment comes at once; 35 s of silence end the stream; one second later a new one.
    const std::vector<milliseconds> expected = {0s, 36s, 72s};
    EXPECT_EQ(http.connect_times(), expected);
}

TEST_F(ReceiverTest, ShowsThenAcknowledgesEachEventInOrder) {
    // The call expires 40 s after the start. It is reached at 4 s, after two acknowledgements of 2
    // s, and is then still in time.
    const Json a = event(uuid(1)), b = event(uuid(2), "channel_message"), c = event(uuid(3), "incoming_call", kEpoch + 40);
    http.ack_after = [](const std::string&) { return 2s; };
    http.stream = [&](int n) {
        Script s;
        // Two events share the first piece, and the third is cut after 20 bytes, so the parser has
        // to carry an unfinished block over to the next piece.
        if (n == 1) s.pieces = {{0ms, block(a) + block(b)}, {0ms, block(c).substr(0, 20)}, {0ms, block(c).substr(20)}};
        return s;
    };
    run(10s);
    EXPECT_EQ(shown, (std::vector<std::string>{uuid(1), uuid(2), uuid(3)}));
    EXPECT_EQ(http.acked(), shown);
    auto acks = http.of("/ack");
    ASSERT_EQ(acks.size(), 3u);
    // Each acknowledgement waits for the previous one's answer (2 s): strictly one at a time.
    EXPECT_EQ(acks[0]->at, 0s);
    EXPECT_EQ(acks[1]->at, 2s);
    EXPECT_EQ(acks[2]->at, 4s);
    const auto& r = acks[0]->request;
    EXPECT_EQ(r.method, http::Method::Post);
    EXPECT_EQ(r.url, "https://chat.example/api/push/desktop/ack");
    EXPECT_EQ(*r.json_body, R"({"event_id":")" + uuid(1) + R"("})");
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].value, "Push " + kToken);
    EXPECT_TRUE(r.headers[0].sensitive);
    EXPECT_EQ(r.options.total_timeout, 5s);
    // The body is not read while events of a piece are handled: one read per piece, plus the
    // read that waits after the last one.
    EXPECT_EQ(http.of("/events")[0]->reads, 4);
}

TEST_F(ReceiverTest, DuplicateIsAcknowledgedAgainWithoutASecondNotification) {
    const Json a = event(uuid(1));
    serve({block(a), block(a)});
    run(5s);
    EXPECT_EQ(shown, (std::vector<std::string>{uuid(1)}));
    // A known id skips the notification but not the acknowledgement.
    EXPECT_EQ(http.acked(), (std::vector<std::string>{uuid(1), uuid(1)}));
}

TEST_F(ReceiverTest, FailedNotificationIsNeitherRememberedNorAcknowledged) {
    const Json a = event(uuid(1)), b = event(uuid(2));
    failing = {uuid(1)};
    http.stream = [&](int n) {
        Script s;
        s.pieces = {{0ms, block(a) + block(b)}};
        s.then = Script::Then::Fail;
        // Runs as the second connection starts, before its piece is delivered.
        if (n == 2) failing.clear();  // offered again on the next connection: shown now
        // From the third connection on there is nothing to offer, so the record holds just the
        // first two rounds.
        if (n > 2) s.pieces.clear();
        return s;
    };
    run(3s);
    // Event 1 fails and event 2 is still handled. On the second connection event 1 is tried again,
    // while event 2 is known and makes no new entry here; it is only acknowledged once more, which
    // gives the order 2, 1, 2 below.
    EXPECT_EQ(log, (std::vector<std::string>{"show " + uuid(1), "show " + uuid(2), "show " + uuid(1)}));
    EXPECT_EQ(http.acked(), (std::vector<std::string>{uuid(2), uuid(1), uuid(2)}));
}

TEST_F(ReceiverTest, NotificationTaskThatThrowsCountsAsNotShown) {
    serve({block(event(uuid(1)))});
    deps.show = [](const std::filesystem::path&, const Json&) -> bool { throw std::runtime_error("x"); };
    run(5s);
    EXPECT_TRUE(http.acked().empty());
    // The exception must not leave the task or stop the loop: the receiver keeps running without
    // an acknowledgement.
    EXPECT_FALSE(loop.ended());
}

TEST_F(ReceiverTest, InvalidEventsAreDroppedSilently) {
    Json wrong_account = event(uuid(1));
    wrong_account["account_id"] = uuid(9);
    // An expiry equal to the current second already counts as past.
    Json expired = event(uuid(2), "direct_message", kEpoch);
    // A call has a much shorter horizon than the other kinds: 46 s ahead is refused here, though a
    // direct message an hour ahead is valid.
    Json call_too_far = event(uuid(3), "incoming_call", kEpoch + 46);
    Json extra_key = event(uuid(4));
    extra_key["sender"] = "x";
    // The valid event comes in a piece of its own, so it also proves that the stream is still read
    // after four refusals.
    serve({block(wrong_account) + block(expired) + block(call_too_far) + block(extra_key),
           block(event(uuid(5)))});
    run(5s);
    EXPECT_EQ(shown, (std::vector<std::string>{uuid(5)}));
    EXPECT_EQ(http.acked(), shown);
    EXPECT_EQ(http.connect_times().size(), 1u);  // dropping is not a stream failure
}

TEST_F(ReceiverTest, UnparsableStreamIsDroppedWithItsEvents) {
    // A good block, then one whose id differs from its event: the whole piece fails.
    Json e = event(uuid(1));
    std::string bad = "event: push\nid: " + uuid(2) + "\ndata: " + event(uuid(3)).dump() + "\n\n";
    http.stream = [&](int n) {
        Script s;
        if (n == 1) s.pieces = {{0ms, block(e) + bad}};
        // A single line of 16385 bytes with no end also breaks the stream.
        if (n == 2) s.pieces = {{0ms, std::string(16385, 'x')}};
        if (n == 3) s.pieces = {{0ms, block(e)}};
        return s;
    };
    run(10s);
    // Every stream was accepted before it failed, so the back-off starts afresh and each wait is 1
    // s. The third one is valid and stays open.
    EXPECT_EQ(http.connect_times(), (std::vector<milliseconds>{0s, 1s, 2s}));
    EXPECT_EQ(shown, (std::vector<std::string>{uuid(1)}));  // only from the third stream
}

TEST_F(ReceiverTest, SeenHoldsTheLast512ShownIds) {
    // 1 .. 513 shown; then 2 (still known, 511 shown after it), then 1 (forgotten).
    std::string piece;
    for (int i = 1; i <= 513; ++i) piece += block(event(uuid(i)));
    piece += block(event(uuid(2))) + block(event(uuid(1)));
    serve({piece});
    // Long enough for 515 acknowledgements of 10 ms, one after another: about 5.2 s. The events
    // expire only after an hour, so none is refused as too old.
    run(std::chrono::hours(1));
    // 513 first showings plus the second one of id 1. Showing 513 pushed id 1 out and left 2 to
    // 513 in the set.
    ASSERT_EQ(shown.size(), 514u);
    EXPECT_EQ(shown.back(), uuid(1));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), uuid(2)), 1);
    // All 515 blocks are acknowledged, the repeated id 2 included.
    EXPECT_EQ(http.acked().size(), 515u);
}

TEST(SeenIds, RepeatedIdKeepsItsPlace) {
    SeenIds seen;
    seen.remember("a");
    // With "a" this makes 511 ids. The repeat adds none, "b" fills the set to 512, and "c" pushes
    // out the oldest, which is still "a". Had the repeat moved it, uuid(0) would have gone
    // instead.
    for (int i = 0; i < 510; ++i) seen.remember(uuid(i));
    seen.remember("a");  // does not move to the newest place
    seen.remember("b");
    EXPECT_TRUE(seen.contains("a"));
    seen.remember("c");
    EXPECT_FALSE(seen.contains("a"));
    EXPECT_TRUE(seen.contains("b"));
    EXPECT_EQ(seen.size(), 512u);
}

TEST_F(ReceiverTest, ConsentChangeEndsTheReceiverWithinASecond) {
    serve({});
    // Half a second after one look of the watcher, so the change is noticed only at the next, at
    // 11 s.
    loop.post_after(10'500ms, [this] { consent = false; });
    run();
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(loop.now, 11s);  // the watcher's next look
    EXPECT_EQ(http.of("/events").size(), 1u);
    // The open stream is dropped with the receiver, not left to its read time-out.
    EXPECT_TRUE(http.of("/events")[0]->cancelled);
}

TEST_F(ReceiverTest, NotificationStillBeingShownDoesNotHoldUpTheWatcher) {
    serve({block(event(uuid(1))) + block(event(uuid(2)))});
    fakes::FakeRuntime pending;  // the notification never finishes
    // Replaces the inline runtime, so the task stays queued and the receiver has to wait for it
    // without blocking its loop.
    deps.blocking = &pending;
    loop.post_after(3'200ms, [this] { consent = false; });
    run();
    EXPECT_EQ(loop.now, 4s);
    EXPECT_EQ(pending.queued_blocking(), 1u);  // the second event waits for the first
    EXPECT_TRUE(http.acked().empty());
}

TEST_F(ReceiverTest, ConsentIsTestedBeforeEachNotification) {
    const Json a = event(uuid(1)), b = event(uuid(2));
    serve({block(a) + block(b)});
    http.ack_after = [this](const std::string&) {
        // Set at 0 ms, when the acknowledgement starts. Its answer at 10 ms leads to the second
        // event, whose own consent test then ends the receiver.
        consent = false;  // changed while the first acknowledgement is under way
        return 10ms;
    };
    run();
    EXPECT_EQ(shown, (std::vector<std::string>{uuid(1)}));
    EXPECT_EQ(http.acked(), (std::vector<std::string>{uuid(1)}));
    EXPECT_EQ(loop.now, 10ms);  // ended at once, not at the watcher's next look
}

TEST_F(ReceiverTest, ConsentThatNoLongerMatchesAtTheStartMakesNoRequest) {
    consent = false;
    run();
    EXPECT_TRUE(loop.ended());
    // The consent is read before the first connection, so not even a cancelled request is
    // recorded.
    EXPECT_TRUE(http.calls.empty());
}

TEST_F(ReceiverTest, AcknowledgementThatStallsIsGivenUpAfterFiveSeconds) {
    const Json a = event(uuid(1)), b = event(uuid(2));
    serve({block(a) + block(b)});
    http.ack_after = [](const std::string& id) { return id == uuid(1) ? 60s : 10ms; };
    run(20s);
    EXPECT_EQ(http.acked(), (std::vector<std::string>{uuid(1), uuid(2)}));
    // The time-out only frees the queue: event 1 is not acknowledged again, and event 2 follows at
    // once on the same stream.
    EXPECT_EQ(http.of("/ack")[1]->at, 5s);
}

TEST_F(ReceiverTest, WatcherReadsTheConsentEverySecondWhileIdle) {
    serve({});
    run(10s);
    // Once at the start, then each second; the stream itself reads it only before a notification.
    EXPECT_EQ(consent_reads, 11);
}

TEST_F(ReceiverTest, QuietHookRunsOnceIdleAfterConnectingOrAcknowledging) {
    std::vector<milliseconds> quiet;
    deps.on_quiet = [&] { quiet.push_back(loop.now); };
    http.ack_after = [](const std::string&) { return 1s; };
    http.stream = [](int n) {
        Script s;
        // Each pause starts when the previous piece has been dealt with: the events arrive at 4
        // and 9 s, the comments at 0, 7 and 30 s.
        if (n == 1)
            s.pieces = {{0ms, ":hi\n\n"}, {4s, block(event(uuid(1)))}, {2s, ":hi\n\n"}, {2s, block(event(uuid(2)))},
                        {20s, ":hi\n\n"}};
        return s;
    };
    run(30s);
    // Accepted at 0; acknowledgements answered at 5 and 10; comments change nothing.
    EXPECT_EQ(quiet, (std::vector<milliseconds>{20s}));
}

TEST(PushAuthorization, OnlyHeaderSafeValues) {
    EXPECT_EQ(push_authorization("abc"), "Push abc");
    EXPECT_FALSE(push_authorization("a\nb"));
    // The length is given because a plain literal would end at the zero byte and pass as "a".
    EXPECT_FALSE(push_authorization(std::string("a\0b", 3)));
}
