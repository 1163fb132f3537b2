/*
 * Moves a profile over from a helper program that sits beside the executable, and records
 * completion as a marker file. At start-up `hand_over_to_transition_helper` launches the helper if
 * the marker is absent. A process started with the profile switch instead reads the profile from
 * its standard input, once, through `take_upgrade`; `finish_upgrade` then writes the marker, which
 * switches both paths off.
 */
#include "upgrade/transition.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>

#include "context/app_context.hpp"

namespace zanvo::upgrade {

namespace fs = std::filesystem;

namespace {

Error text(std::string_view t) { return fail(std::string(t)); }

const std::string& identifier() {
    static const std::string id = ShellConfig{}.identifier;
    return id;
}

std::optional<fs::path> exe_of(host::Processes& processes) {
    auto exe = processes.current_exe();
    if (!exe) return std::nullopt;
    return *exe;
}

// Answers exactly once: with the result, or with "Profile unavailable" when the blocking task
// never delivered one (it threw, or the pool dropped it).
class OnceAnswer {
  public:
    explicit OnceAnswer(std::function<void(Result<Json>)> fn) : fn_(std::move(fn)) {}
    // Runs when the last shared reference goes. If `give` already ran, `call_once` turns this into
    // a no-op.
    ~OnceAnswer() { give(text(kProfileUnavailable)); }
    void give(Result<Json> r) {
        std::call_once(once_, [&] { fn_(std::move(r)); });
    }

  private:
    std::function<void(Result<Json>)> fn_;
    std::once_flag once_;
};

}  // namespace

std::optional<fs::path> transition_marker_path(const EnvLookup& env) {
    auto base = local_data_dir(env);
    if (!base) return std::nullopt;
    return *base / identifier() / std::string(kMarkerName);
}

// `lstat` looks at the name itself, so even a link with a missing target counts as present. A
// failed lookup for whatever reason counts as absent.
bool transition_marker_present(const fs::path& marker) {
    struct stat st {};
    return ::lstat(marker.c_str(), &st) == 0;
}

// Needs both files beside the executable: the resource may be reached through a link, the program
// may not.
std::optional<fs::path> transition_helper_path(const std::optional<fs::path>& exe) {
    if (!exe || exe->empty()) return std::nullopt;
    const fs::path dir = exe->parent_path();
    if (dir.empty()) return std::nullopt;
    struct stat st {};
    if (::stat((dir / std::string(kTransitionResource)).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const fs::path program = dir / std::string(kTransitionProgram);
    // Examined without following links: a link could point anywhere.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return program;
}

bool started_with_profile_switch(const std::vector<std::string>& argv) {
    return argv.size() > 1 && argv[1] == kProfileSwitch;
}

// Returns true when the helper has taken over, false when this process should carry on, which
// includes a helper that could not be started.
bool hand_over_to_transition_helper(const std::vector<std::string>& argv,
                                    host::Processes& processes, const EnvLookup& env) {
    // Without this test a process started with the switch could launch the helper again.
    if (started_with_profile_switch(argv)) return false;
    auto marker = transition_marker_path(env);
    if (!marker || transition_marker_present(*marker)) return false;
    auto program = transition_helper_path(exe_of(processes));
    if (!program) return false;

    host::ProcessSpec spec;
    spec.program = program->string();
    spec.args = {std::string(kTransitionArgument)};
    spec.in = spec.out = spec.err = host::Stdio::Inherit;
    // An Electron program that finds this variable set runs as plain Node.js, without its windows.
    spec.env["ELECTRON_RUN_AS_NODE"] = std::nullopt;
    auto child = processes.spawn(spec);
    if (!child) return false;
    // An AppImage's files are mounted just while its main process lives, so there the helper is
    // waited for, and a non-zero exit means no hand-over.
    if (!env("APPIMAGE")) return true;
    auto status = (*child)->wait();
    return status.ok() && status->success();
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    auto raw = read_file_capped("/proc/self/cmdline", 1 << 20);
    if (!raw) return args;
    std::size_t start = 0;
    while (start < raw->size()) {
        // Arguments are separated by NUL bytes: "app\0--x\0" gives "app" and "--x". The closing
        // NUL adds no empty argument, while an empty one in the middle is kept.
        const auto end = raw->find('\0', start);
        args.push_back(raw->substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// Accepts an array of two-text arrays, such as [["key","value"]]; [["key",1]] is refused, and an
// empty array passes.
Result<Json> parse_profile(std::string_view bytes) {
    // White space may surround the JSON text; a byte-order mark is not white space.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return text(kInvalidProfile);
    auto doc = parse_json_strict(bytes, 128);
    if (!doc || !doc->is_array()) return text(kInvalidProfile);
    for (const auto& pair : *doc)
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return text(kInvalidProfile);
    return std::move(*doc);
}

Result<Json> read_stdin_profile(int fd) {
    // The extra byte tells a profile of exactly the limit, which is accepted, from a longer one.
    auto bytes = read_fd_up_to(fd, kProfileLimit + 1);
    if (!bytes) return text(kProfileUnavailable);
    if (bytes->size() > kProfileLimit) return text(kProfileTooLarge);
    return parse_profile(*bytes);
}

ProfileTransfer::ProfileTransfer(std::vector<std::string> argv, host::Processes& processes,
                                 EnvLookup env, int stdin_fd)
    : argv_(std::move(argv)), processes_(processes), env_(std::move(env)), stdin_fd_(stdin_fd) {}

// Looked up afresh on each call, so it turns false as soon as the marker exists.
bool ProfileTransfer::profile_stdin_active() const {
    if (!started_with_profile_switch(argv_)) return false;
    if (!transition_helper_path(exe_of(processes_))) return false;
    auto marker = transition_marker_path(env_);
    return marker && !transition_marker_present(*marker);
}

void ProfileTransfer::take_upgrade(host::Runtime& runtime,
                                   std::function<void(Result<Json>)> answer) {
    // The order matters: an inactive process answers null without setting `taken_`. The atomic
    // exchange lets just one of several simultaneous callers read the input.
    if (!profile_stdin_active() || taken_.exchange(true)) {
        answer(Json(nullptr));
        return;
    }
    auto once = std::make_shared<OnceAnswer>(std::move(answer));
    runtime.spawn_blocking([once, fd = stdin_fd_] { once->give(read_stdin_profile(fd)); });
}

Result<Json> ProfileTransfer::take_upgrade_and_wait(host::Runtime& runtime) {
    // Shared because `std::function` needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    take_upgrade(runtime, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
    // Blocks until the reader answers. `OnceAnswer` gives an answer even if the task is dropped,
    // so the wait ends, and not a second one, which would make `set_value` throw.
    return answer.get();
}

Result<Json> ProfileTransfer::finish_upgrade() {
    // A second call after success also ends here, because the marker then exists.
    if (!profile_stdin_active() || !taken_.load()) return text(kInactive);
    auto marker = transition_marker_path(env_);
    if (!marker || marker->parent_path().empty()) return text(kDirectoryUnavailable);
    std::error_code ec;
    fs::create_directories(marker->parent_path(), ec);
    if (ec) return text(kDirectoryUnavailable);
    // The file stays empty: its presence is the whole record.
    const int fd = ::open(marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0) return text(kCannotFinish);
    return Json(nullptr);
}

}  // namespace zanvo::upgrade
