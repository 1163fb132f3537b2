// A seeded fault run of the receiver against the fake chat server: many connections with random
// drops, garbage, oversize lines, stalls, redirects, error statuses, duplicates, failing
// acknowledgements and failing notifications. The receiver is the real one (real loop, real
// HTTP client, real consent file) with its waits scaled down; notifications go to a recorder.
//
//   push_receiver_fault_run [seed]      (or ZANVO_FAULT_SEED; default 1)
//
// Checks: no crash, no duplicate notification, no invalid event shown or acknowledged, every
// valid event shown once and accepted by the server exactly once, no redirect followed.
// Prints the counts. Needs the test deployment's fixed ports 47810/47811.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "host/notifications.hpp"
#include "host/runtime.hpp"
#include "push/push_toast.hpp"
#include "push/storage.hpp"
#include "push_stream/receiver.hpp"
#include "push_stream/receiver_loop.hpp"
#include "support/http_client.hpp"
#include "support/uuid.hpp"

// Runs the receiver through a repeatable series of faults and compares two records: what was
// shown, kept here, and what the fake server saw. Main resets the server, then loads it with
// events, connection scripts and acknowledgement outcomes drawn from one seeded generator. The
// receiver runs on the main thread while a watcher thread polls the server and finally ends the
// run by saving a consent with a new generation. The checks come after the watcher is joined and
// the pool is shut down, since they read what those threads wrote.
extern char** environ;

using namespace zanvo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kOrigin = "http://127.0.0.1:47810";
const std::string kToken = "pushTokenForTests_0123456789abcdefghijklmno";
const std::string kAccount = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
const std::string kInstallation = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
constexpr int kValidEvents = 48;
constexpr int kConnections = 90;

int failures = 0;
// Counts a broken rule and carries on, so one run reports all of them. Any count above zero makes
// the exit code 1, while a failed set-up step exits with 2.
void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// The fake chat server as a child process on the fixed ports.
class Server {
public:
    Server() {
        int out[2];
        if (::pipe(out) != 0) std::exit(2);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string script = ZANVO_SOURCE_DIR "/tests/fakes/chat-server/server.mjs";
        std::vector<std::string> args{"node", script, "--port", "47810", "--ru-port", "47811"};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        // The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0) std::exit(2);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char c;
        // Waits for the child's first full line before any request is sent. The parent's write end
        // is already closed, so a child that dies early ends the loop instead of leaving it
        // blocked.
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(out[0]);
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

http::Options control_options() {
    http::Options o;
    o.allow_plain_http = true;
    o.read_timeout = 10s;
    return o;
}

// Sends one control request and waits for the answer. A failed transfer or a status of 300 or
// above ends the program, because a run with a half-prepared server would prove nothing. An empty
// answer becomes a null Json.
Json call(http::Client& client, http::Method method, const std::string& path, const Json& body = nullptr) {
    http::Request r;
    r.method = method;
    r.url = kOrigin + path;
    if (!body.is_null()) r.json_body = body.dump();
    r.options = control_options();
    std::string text;
    long status = 0;
    auto s = client.send(
        r,
        [&](const http::Head& h) {
            status = h.status;
            return true;
        },
        [&](std::string_view p) {
            text.append(p);
            return true;
        });
    if (!s || status >= 300) {
        std::fprintf(stderr, "control %s failed (%ld): %s\n", path.c_str(), status, s ? text.c_str() : s.error().c_str());
        std::exit(2);
    }
    return text.empty() ? Json() : Json::parse(text);
}

// Records the notifications shown and refuses some of them, by the seed.
class Recorder final : public host::Notifications {
public:
    // Has its own generator, so draws made while notifications are shown do not shift the sequence
    // main uses for its scripts.
    explicit Recorder(std::uint32_t seed) : rng_(seed) {}
    void show_async(const host::Toast&, host::ToastCallbacks, host::ShowDone done) override {
        bool refuse;
        {
            // Guards the generator only. The lock is released before done is called, so the
            // callback never runs under it.
            std::lock_guard lock(m_);
            // One value in ten refuses, so about a tenth of the attempts fail.
            refuse = std::uniform_int_distribution<int>(0, 9)(rng_) == 0;
        }
        done(refuse ? Status(fail("refused")) : Status{});
    }

private:
    std::mutex m_;
    std::mt19937 rng_;
};

Json event(const std::string& id, std::uint64_t now) {
    return {{"kind", "direct_message"},      {"event_id", id},
            {"account_id", kAccount},       {"installation_id", kInstallation},
            {"expires_at", std::to_string(now + 3600)},
            {"conversation_id", "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f"}};
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::uint32_t seed = 1;
    // The argument wins over the environment variable. Text that does not start with a number
    // gives seed 0.
    if (argc > 1)
        seed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    else if (const char* s = std::getenv("ZANVO_FAULT_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    std::mt19937 rng(seed);
    // Both bounds are included. Every call advances the one shared sequence, so adding, removing
    // or reordering a draw changes everything after it for the same seed.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    Server server;
    auto client = http::make_curl_client();
    call(*client, http::Method::Post, "/__fake/reset");

    // The events: valid ones, and invalid ones that must never be shown or acknowledged.
    const std::uint64_t now = push::unix_time_seconds();
    std::vector<Json> events;
    std::set<std::string> valid, invalid;
    char id[40];
    // Indexes 0 to 47 are valid and 48 to 59 invalid, which gives four of each invalid kind below:
    // 48 % 3 is 0, 49 % 3 is 1, 50 % 3 is 2.
    for (int i = 0; i < kValidEvents + 12; ++i) {
        // Seed 1 and index 5 give 00000001-0000-4000-8000-000000000005: unique within the run, and
        // traceable to its seed.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", seed, i);
        Json e = event(id, now);
        if (i >= kValidEvents) {
            // The three kinds are another account, an expiry one second in the past, and a field
            // that valid events do not have.
            switch (i % 3) {
                case 0: e["account_id"] = "ffffffff-0000-4000-8000-000000000000"; break;
                case 1: e["expires_at"] = std::to_string(now - 1); break;
                default: e["sender"] = "someone"; break;
            }
            invalid.insert(id);
        } else {
            valid.insert(id);
        }
        events.push_back(e);
    }
    // Mixes the invalid events in among the valid ones instead of leaving them at the end.
    std::shuffle(events.begin(), events.end(), rng);
    call(*client, http::Method::Post, "/__fake/push/events", {{"events", events}});

    // One script per connection; after them the default script serves the rest.
    static const char* kKinds[] = {"status", "redirect", "html", "drop", "garbage", "oversize",
                                   "stall", "slow", "dupes", "close", "crlf"};
    std::map<std::string, int> kinds;
    Json scripts = Json::array();
    for (int n = 0; n < kConnections; ++n) {
        const std::string kind = kKinds[pick(0, std::size(kKinds) - 1)];
        ++kinds[kind];
        // Drawn for every connection, even for kinds that do not use it. It is the outbox value of
        // the steps below, from 0 to 6.
        const int k = pick(0, 6);
        Json s = Json::array();
        if (kind == "status") s.push_back({{"status", std::vector<int>{500, 404, 503, 429}[pick(0, 3)]}});
        if (kind == "redirect") s.push_back({{"status", pick(0, 1) ? 302 : 307}});
        // In these assignments the outer braces make the array of steps and each inner group makes
        // one object: here a step with two keys, then a step with one.
        if (kind == "html") s = {{{"status", 200}, {"contentType", "text/html"}}, {{"outbox", k}}};
        if (kind == "drop") s = {{{"outbox", k}, {"split", pick(1, 200)}}, {{"drop", true}}};
        if (kind == "garbage") s = {{{"outbox", k}}, {{"delayMs", pick(0, 30)}}, {{"garbage", pick(1, 40)}}, {{"outbox", k}}};
        if (kind == "oversize") s = {{{"outbox", k}}, {{"oversize", 16384 + pick(0, 3000)}}};
        if (kind == "stall") s = {{{"outbox", k}}, {{"hold", true}}};
        if (kind == "slow")
            s = {{{"delayMs", pick(0, 150)}}, {{"outbox", k}, {"split", pick(3, 40)}, {"splitDelayMs", pick(1, 25)}},
                 {{"comment", "keep-alive"}}, {{"delayMs", pick(0, 150)}}, {{"close", true}}};
        if (kind == "dupes") s = {{{"accepted", pick(1, 3)}}, {{"outbox", k}}, {{"close", true}}};
        if (kind == "close") s = {{{"outbox", k}}, {{"close", true}}};
        if (kind == "crlf") s = {{{"outbox", k}, {"crlf", true}, {"split", pick(1, 9)}, {"splitDelayMs", 1}}, {{"close", true}}};
        scripts.push_back(s);
    }
    call(*client, http::Method::Post, "/__fake/push/streams", {{"scripts", scripts}});
    Json acks = Json::array();
    for (int i = 0; i < 400; ++i) {
        // Three values in ten make an acknowledgement fail, each in its own way; the other seven
        // add an empty object. The 400 entries come to more than eight for each of the 48 valid
        // events, which leaves room for repeats.
        const int r = pick(0, 9);
        if (r == 0) acks.push_back({{"status", 500}});
        else if (r == 1) acks.push_back({{"stall", true}});
        else if (r == 2) acks.push_back({{"drop", true}});
        else acks.push_back(Json::object());
    }
    call(*client, http::Method::Post, "/__fake/push/acks", {{"acks", acks}});

    // The receiver's folder and consent, and a Start that matches them.
    const fs::path dir = fs::temp_directory_path() / ("zanvo-fault-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    push::Consent consent{kInstallation, kAccount, true, uuid_v4()};
    push::save_consent(consent, dir);
    // Carries the same generation as the saved consent. The watcher later replaces that generation
    // to stop the receiver.
    push::Start start{{kAccount, kInstallation, kOrigin, kToken}, dir.string(), consent.generation};

    auto loop = push::CurlLoop::create();
    host::ThreadPoolRuntime runtime(1, 1);
    Recorder recorder(seed);
    const auto toast = push::system_push_toast_deps(&recorder);
    std::mutex shown_m;
    std::map<std::string, int> shown;
    std::atomic<int> refused{0};
    // Holds plain pointers to the loop and the pool, and a callback that refers to locals of main,
    // so all of these must outlive the receiver's run.
    push::ReceiverDeps deps;
    deps.loop = loop.get();
    deps.http = &loop->transfers();
    deps.blocking = &runtime;
    deps.consent_matches = push::consent_matches;
    deps.show = [&](const fs::path& d, const Json& e) {
        const bool ok = push::show_push_toast(d, e, toast);
        // Taken after the toast call, so the lock covers just the bookkeeping. Only successful
        // shows are counted: an event refused once and shown on a later attempt still has a count
        // of 1.
        std::lock_guard lock(shown_m);
        if (ok) ++shown[e["event_id"].get<std::string>()];
        else ++refused;
        return ok;
    };
    deps.now = push::unix_time_seconds;
    deps.allow_plain_http = true;
    // Every wait a fiftieth of its real length (the read time-out a hundredth).
    deps.timing.watch_period = 20ms;
    deps.timing.backoff_second = 20ms;
    deps.timing.connect_timeout = 500ms;
    // Longer than any single pause drawn for the "slow" kind, which is at most 150 ms, so those
    // streams can go on while a held one runs into this limit.
    deps.timing.read_timeout = 350ms;
    deps.timing.ack_timeout = 100ms;

    // Watches the server until every valid event was accepted, then ends the receiver the way
    // the main process does: a new generation.
    std::atomic<bool> drained{false};
    // Needs no lock: only the watcher touches it until the join, and main reads it afterwards.
    Json final_state;
    std::thread watcher([&] {
        // The watcher uses a client of its own rather than sharing main's across threads.
        auto c = http::make_curl_client();
        const auto give_up = std::chrono::steady_clock::now() + 90s;
        for (;;) {
            std::this_thread::sleep_for(200ms);
            final_state = call(*c, http::Method::Get, "/__fake/push");
            if (final_state["accepted"].size() >= valid.size()) {
                drained = true;
                break;
            }
            // Giving up leaves drained false, which fails the first check, but the steps after the
            // loop still run. Without the new generation the receiver would not be told to stop
            // and main would keep waiting.
            if (std::chrono::steady_clock::now() > give_up) break;
        }
        std::this_thread::sleep_for(300ms);  // late duplicates would show up here
        // Fetched again so that the checks also see whatever arrived during the pause.
        final_state = call(*c, http::Method::Get, "/__fake/push");
        auto next = consent;
        next.generation = uuid_v4();
        push::save_consent(next, dir);
    });
    const auto began = std::chrono::steady_clock::now();
    // Blocks the main thread until the changed consent ends the receiver.
    push::receive_push_stream(start, deps);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    watcher.join();
    runtime.shutdown(500ms);
    fs::remove_all(dir);

    // The checks.
    check(drained, "every valid event was accepted in time");
    std::map<std::string, int> accepted_count, ack_outcomes;
    for (const auto& a : final_state["acks"]) {
        ++ack_outcomes[a["outcome"].get<std::string>()];
        // An id that is not text becomes an empty string, which was never shown, so the check on
        // shown events below reports it.
        const std::string eid = a["eventId"].is_string() ? a["eventId"].get<std::string>() : "";
        check(!invalid.count(eid), "an invalid event was acknowledged: " + eid);
        check(shown.count(eid) != 0, "an event was acknowledged without being shown: " + eid);
        // Compared as exact text: the body must hold this one key and nothing else.
        check(a["body"] == Json({{"event_id", eid}}).dump(), "acknowledgement body");
    }
    for (const auto& a : final_state["accepted"]) ++accepted_count[a.get<std::string>()];
    for (const auto& [eid, n] : shown) {
        check(n == 1, "shown " + std::to_string(n) + " times: " + eid);
        check(valid.count(eid) != 0, "an invalid event was shown: " + eid);
    }
    // The loop above catches events that were shown wrongly; this one catches valid events that
    // are missing. Failed acknowledgements may be repeated, so it is the accepted list, not the
    // number of attempts, that must hold each id once. An absent id counts as 0 and fails.
    for (const auto& eid : valid) {
        check(shown.count(eid) == 1, "never shown: " + eid);
        check(accepted_count[eid] == 1, "not accepted exactly once: " + eid);
    }
    check(final_state["trapHits"] == 0, "a redirect was followed");
    for (const auto& c : final_state["connections"]) check(c["authorized"] == true, "a stream without the token");

    std::printf("fault run, seed %u: %.1f s\n", seed, static_cast<double>(took.count()) / 1000);
    std::printf("  connections: %zu (scripted %d:", final_state["connections"].size(), kConnections);
    for (const auto& [k, n] : kinds) std::printf(" %s %d", k.c_str(), n);
    // The shown figure counts distinct events, while refused counts attempts, so one event can be
    // in both.
    std::printf(")\n  events: %zu valid, %zu invalid; notifications shown %zu, refused %d\n", valid.size(),
                invalid.size(), shown.size(), refused.load());
    std::printf("  acknowledgements: %zu (", final_state["acks"].size());
    for (const auto& [k, n] : ack_outcomes) std::printf(" %s %d", k.c_str(), n);
    std::printf(" )\n  redirects followed: %d; failures: %d\n", final_state["trapHits"].get<int>(), failures);
    return failures == 0 ? 0 : 1;
}
