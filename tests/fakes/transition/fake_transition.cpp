// Stand-in for the transfer program "chat-transition.exe". It records how it was started and
// starts the application again with "--zanvo-profile-stdin" and a profile on standard input.
//
//   ZANVO_FAKE_TRANSITION_LOG      file for {"args": [...], "env": {...}} (default: beside itself,
//                                  "transition-log.json")
//   ZANVO_FAKE_TRANSITION_APP      the application to start (default: "zanvo-chat" beside itself)
//   ZANVO_FAKE_TRANSITION_PROFILE  file whose bytes go to the application's standard input
//                                  (default: a small fixture profile)
//   ZANVO_FAKE_TRANSITION_EXIT     exit code; anything but 0 records and exits without starting
// The started application's process id goes to the log's name + ".app-pid", so that a test can
// end it.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace fs = std::filesystem;

// Keys the web client imports: the sign-in token and one client setting.
static const char* kFixture = R"([["zanvo_chat_token","fixture-token"],["zanvo.theme","dark"]])";

static std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

int main(int argc, char** argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path dir = self.parent_path();

    nlohmann::ordered_json log;
    log["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) log["args"].push_back(argv[i]);
    log["env"] = nlohmann::json::object();
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            log["env"][std::string(*e, static_cast<std::size_t>(eq - *e))] = std::string(eq + 1);
    }
    const std::string log_path =
        env_or("ZANVO_FAKE_TRANSITION_LOG", (dir / "transition-log.json").string());
    {
        std::ofstream out(log_path);
        out << log.dump() << "\n";
        if (!out) return 3;
    }

    const int code = std::atoi(env_or("ZANVO_FAKE_TRANSITION_EXIT", "0").c_str());
    if (code != 0) return code;

    std::string profile = kFixture;
    if (const char* f = std::getenv("ZANVO_FAKE_TRANSITION_PROFILE")) {
        std::ifstream in(f, std::ios::binary);
        profile.assign(std::istreambuf_iterator<char>(in), {});
    }

    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return 4;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    const std::string app = env_or("ZANVO_FAKE_TRANSITION_APP", (dir / "zanvo-chat").string());
    std::string sw = "--zanvo-profile-stdin";
    char* child_argv[] = {const_cast<char*>(app.c_str()), sw.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, app.c_str(), &fa, nullptr, child_argv, environ) != 0) {
        std::cerr << "fake transition: cannot start " << app << "\n";
        return 5;
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ofstream(log_path + ".app-pid") << pid << "\n";
    ::close(p[0]);
    // The profile is written by a child of ours, so that we have taken over (and exit 0) before
    // the application reads it; a reader that stops early must not kill the writer either.
    if (::fork() == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        const char* at = profile.data();
        std::size_t left = profile.size();
        while (left > 0) {
            const ssize_t n = ::write(p[1], at, left);
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    return 0;
}
