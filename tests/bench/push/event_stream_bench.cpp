// The event-stream parser over a large stream of push events and keep-alive comments, fed in
// 1-byte, 64-byte and whole chunks.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "push_stream/event_stream.hpp"

using namespace zanvo;

// Measures how fast the parser gets through one stream of at least 8 MiB at different chunk sizes.
// The text is built on first use and shared by all runs. Each iteration starts with an empty
// pending buffer and hands it to every parser call, which lets an event cut by a chunk boundary be
// completed by later chunks.
static const std::string& large_stream() {
    static const std::string s = [] {
        std::string out;
        for (int i = 0; out.size() < (8u << 20); ++i) {
            // Holds 36 characters and the closing NUL. The counter fills the first group, so i =
            // 10 gives 0000000a-1111-4111-8111-111111111111 and no id repeats.
            char id[37];
            std::snprintf(id, sizeof id, "%08x-1111-4111-8111-111111111111", i);
            out += ": keep-alive\r\n\r\n";
            out += "event: push\r\nid: " + std::string(id) + "\r\ndata: {\"kind\":\"direct_message\",\"event_id\":\"" +
                   id +
                   "\",\"account_id\":\"1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d\",\"installation_id\":"
                   "\"6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f\",\"expires_at\":\"1700000030\","
                   "\"conversation_id\":\"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f\"}\r\n\r\n";
        }
        return out;
    }();
    return s;
}

static void BM_ParseEventStream(benchmark::State& state) {
    const std::string& stream = large_stream();
    // An argument of 0 selects the full length, which is known only at run time.
    const std::size_t chunk = state.range(0) == 0 ? stream.size() : static_cast<std::size_t>(state.range(0));
    std::size_t events = 0;
    for (auto _ : state) {
        push::PendingBuffer pending;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            auto got = push::parse_event_stream(pending, std::string_view(stream).substr(pos, chunk));
            if (!got) {
                state.SkipWithError("stream failed");
                return;
            }
            events += got->size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 0 ? "whole" : std::to_string(chunk) + "-byte chunks");
}
BENCHMARK(BM_ParseEventStream)->Arg(1)->Arg(64)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
