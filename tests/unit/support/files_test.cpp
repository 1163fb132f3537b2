/*
 * Checks the file helpers against a real file system, pipes and a FIFO. The folder lookup gets its
 * environment from a map, while the file tests work in a fresh folder that the fixture removes
 * afterwards. Writes go through a temporary name and must leave either the new content or the old;
 * reads must stay within their cap and never hang on something that is not a regular file.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/files.hpp"

using namespace zanvo;
namespace fs = std::filesystem;

TEST(LocalDataDir, ResolutionOrder) {
    using Env = std::map<std::string, std::string>;
    // Feeds the map in as the lookup function, so the real environment of the test process plays
    // no part.
    auto resolve = [](Env env) {
        return local_data_dir([&](const char* n) -> std::optional<std::string> {
            auto it = env.find(n);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    };
    EXPECT_EQ(resolve({{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}), fs::path("/l"));
    // A relative path is passed over and the next variable is tried. HOME comes last and is the
    // only one that gets a subfolder appended.
    EXPECT_EQ(resolve({{"LOCALAPPDATA", "rel"}, {"XDG_DATA_HOME", "/x"}}), fs::path("/x"));
    EXPECT_EQ(resolve({{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "x"}, {"HOME", "/h"}}),
              fs::path("/h/.local/share"));
    EXPECT_EQ(resolve({{"HOME", "h"}}), std::nullopt);
    EXPECT_EQ(resolve({}), std::nullopt);
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart; a folder left by an
        // earlier process with the same id is removed first.
        dir = fs::temp_directory_path() / ("zanvo-files-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(TempDir, AtomicWriteReplacesAndLeavesNoTemporary) {
    auto target = dir / "consent.json";
    ASSERT_TRUE(write_file_atomic(target, dir / "consent.new", "one").ok());
    ASSERT_TRUE(write_file_atomic(target, dir / "consent.new", "two").ok());
    EXPECT_EQ(*read_file_capped(target, 100), "two");
    EXPECT_FALSE(fs::exists(dir / "consent.new"));
}

TEST_F(TempDir, FailedWriteKeepsTheOldFile) {
    auto target = dir / "open.json";
    ASSERT_TRUE(write_file_atomic(target, dir / "a.tmp", "old").ok());
    // A temporary name in a folder that does not exist cannot be created.
    EXPECT_FALSE(write_file_atomic(target, dir / "missing" / "b.tmp", "new").ok());
    // A rename onto a non-empty folder fails after the temporary was written.
    fs::create_directories(dir / "busy" / "x");
    EXPECT_FALSE(write_file_atomic(dir / "busy", dir / "c.tmp", "new").ok());
    // The temporary is cleaned up when the rename fails, not only when it succeeds.
    EXPECT_FALSE(fs::exists(dir / "c.tmp"));
    EXPECT_EQ(*read_file_capped(target, 100), "old");
}

TEST_F(TempDir, CappedRead) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "f") << "12345";
    EXPECT_TRUE(read_file_capped(dir / "f", 5).ok());
    // A file over the cap is an error, not a shortened result: five bytes pass with a cap of 5 and
    // fail with 4.
    EXPECT_FALSE(read_file_capped(dir / "f", 4).ok());
    EXPECT_FALSE(read_file_capped(dir / "none", 4).ok());
    EXPECT_FALSE(read_file_capped(dir, 4).ok());
}

TEST(ReadFdUpTo, StopsAtTheEndOrTheLimit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "12345", 5), 5);
    // The writer stays open: reaching the limit must not wait for the end.
    EXPECT_EQ(*read_fd_up_to(fds[0], 4), "1234");
    ::close(fds[1]);
    // The first call took just four bytes, so the fifth is still in the pipe. After it the closed
    // writer gives the end, which is an empty success and not an error.
    EXPECT_EQ(*read_fd_up_to(fds[0], 10), "5");
    EXPECT_EQ(*read_fd_up_to(fds[0], 10), "");
    ::close(fds[0]);
    EXPECT_FALSE(read_fd_up_to(-1, 10).ok());
}

// Only regular files are read, and nothing else is waited on: an ordinary open of a FIFO would
// wait for a writer for ever.
TEST_F(TempDir, CappedReadRefusesAnythingButARegularFileAtOnce) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // The link's target is created on the next line, so the refusal below is due to the link
    // itself and not to a missing file.
    fs::create_symlink(dir / "plain", dir / "link");
    std::ofstream(dir / "plain") << "abc";

    // Runs on its own thread so that a read that blocks can be noticed.
    auto read = std::async(std::launch::async, [&] { return read_file_capped(fifo, 100); });
    if (read.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked on the FIFO";
        // Opening the write end releases a reader stuck in open(), and closing it gives that
        // reader the end of the input. Otherwise read.get() would hang. O_NONBLOCK makes this open
        // fail instead of waiting when there is no reader.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
    }
    EXPECT_FALSE(read.get().ok());
    for (const fs::path p : {dir / "folder", dir / "link", dir / "missing", fs::path("/dev/null")})
        EXPECT_FALSE(read_file_capped(p, 100).ok()) << p;
    EXPECT_EQ(*read_file_capped(dir / "plain", 3), "abc");  // still read normally, whole
    EXPECT_FALSE(read_file_capped(dir / "plain", 2).ok());
}
