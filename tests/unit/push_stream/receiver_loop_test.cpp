// The receiver's real loop: timers by time, posts from other threads, quit.
#include <gtest/gtest.h>

#include <thread>

#include "push_stream/receiver_loop.hpp"

using namespace zanvo::push;
using namespace std::chrono_literals;

TEST(CurlLoop, RunsTimersInTimeOrderAndWakesForPostsFromOtherThreads) {
    auto loop = CurlLoop::create();
    ASSERT_TRUE(loop);
    std::vector<std::string> seen;
    std::thread other;
    loop->post_after(60ms, [&] { seen.push_back("60"); });
    loop->post_after(20ms, [&] { seen.push_back("20a"); });
    loop->post_after(20ms, [&] { seen.push_back("20b"); });
    loop->post([&] {
        seen.push_back("posted");
        EXPECT_TRUE(loop->on_loop_thread());
    });
    // The last step comes from another thread while the loop sleeps with no timer left.
    loop->post_after(80ms, [&] {
        seen.push_back("80");
        other = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            loop->post([&] {
                seen.push_back("from thread");
                loop->quit(7);
                loop->post_after(0ms, [&] { seen.push_back("after quit"); });
            });
        });
    });
    EXPECT_EQ(loop->run(), 7);
    other.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"posted", "20a", "20b", "60", "80", "from thread"}));
    EXPECT_FALSE(loop->post([] {}));
}
