/*
 * Spawns the service with its log in a file, waits on a pipe for its "ready" line, and then opens
 * a bus connection of its own for the test. Control calls travel over that connection, while what
 * the service saw is read back from the log file. The log is parsed anew on each query, so a
 * result is a snapshot, and it can still be read after the process has been stopped.
 */
#pragma once
// Starts the fake notification service of fake_notifyd.cpp for one test and drives it.
// Needs a session bus (the test runs inside its own dbus-run-session).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zanvo::fakes {

class FakeNotifyd {
public:
    FakeNotifyd(const std::string& program, const std::filesystem::path& log,
                std::vector<std::string> options = {})
        : log_(log) {
        // With --log given, records go to the file and standard output carries only "ready", so
        // the pipe can be closed after that.
        std::vector<std::string> args{program, "--log", log.string()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // These point into the strings of args, which must not change until the spawn is done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // dup2 clears close-on-exec on the copy, so the child keeps its standard output but
        // neither original pipe end. With our write end closed below, a child that dies early
        // shows up as end of file.
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        // Returns an error number rather than setting errno. Passing environ lets the child find
        // the same session bus.
        const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start fake_notifyd");
        }
        std::string seen;
        pollfd p{out[0], POLLIN, 0};
        // The line may arrive in pieces, so they are gathered in seen. The 10 s limit applies to
        // each wait, not to the whole start.
        while (seen.find("ready\n") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (seen.find("ready\n") == std::string::npos) {
            // The destructor does not run when a constructor throws, so the child is ended here.
            stop();
            throw std::runtime_error("fake_notifyd did not get ready");
        }
        if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("no session bus");
    }

    ~FakeNotifyd() {
        stop();
        sd_bus_flush_close_unref(bus_);
    }

    // Can be called repeatedly: pid_ becomes -1 after the first time, and the guard keeps kill()
    // from getting 0 or -1, which address whole groups of processes. Waiting reaps the child, so
    // it is gone on return.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Every Notify the service received, oldest first.
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        // Only Notify records have a "summary"; refused and held ones are included.
        for (auto& r : log_lines())
            if (r.contains("summary")) out.push_back(std::move(r));
        return out;
    }
    // The ids closed through CloseNotification, in order.
    std::vector<std::uint32_t> closed() const {
        std::vector<std::uint32_t> out;
        for (const auto& r : log_lines())
            if (r.contains("closed")) out.push_back(r["closed"].get<std::uint32_t>());
        return out;
    }
    int capability_queries() const {
        int n = 0;
        for (const auto& r : log_lines()) n += r.contains("capabilities");
        return n;
    }
    std::vector<nlohmann::json> log_lines() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // Needs at least one Notify on record, and the latest must have been answered: refused and
    // held records have no "id", for which at() throws.
    std::uint32_t last_id() const { return records().back().at("id").get<std::uint32_t>(); }

    void invoke(std::uint32_t id, const char* action = "default") { control("Invoke", "us", id, action); }
    // Reason 2 means dismissed by the user in the notification specification.
    void close(std::uint32_t id, std::uint32_t reason = 2) { control("Close", "uu", id, reason); }
    void set_failing(bool failing) { control("SetFailing", "b", static_cast<int>(failing)); }

    // An ActionInvoked signal sent by the test's own connection: not the service.
    void spoof_invoke(std::uint32_t id) {
        sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "ActionInvoked", "us", id, "default");
        // Emitting may only queue the signal, and no loop runs on this connection to send it
        // later.
        sd_bus_flush(bus_);
    }

private:
    // Blocks until the service has replied, by which time it has emitted any signal asked for. sig
    // must match args exactly, as sd-bus reads them as C varargs. The reply and error are released
    // before a failure is thrown.
    template <class... A>
    void control(const char* method, const char* sig, A... args) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications",
                                         "com.zanvo.test.FakeNotifications", method, &err, &reply,
                                         sig, args...);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&err);
        if (r < 0) throw std::runtime_error(std::string("fake_notifyd control failed: ") + method);
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    sd_bus* bus_ = nullptr;
};

}  // namespace zanvo::fakes
