// The command bodies on the shell's App: the stored package goes to a real file that is
// started with the passive argument, and the application is asked to end with code 0.
#include "updates/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/host/fake_host.hpp"
#include "support/files.hpp"
#include "unit/updates/signing.hpp"

using namespace zanvo;
using namespace zanvo::updates;
using namespace zanvo::updates::testing;
namespace fs = std::filesystem;

namespace {

// A fake host wired up with the state the commands work on: a Download that the test can fill and
// an UpdaterService built from the given hooks.
struct Shell {
    explicit Shell(AppHooks hooks) {
        ShellConfig config = default_shell_config();
        // The updater is configured with the same key that store() signs with. The key member's
        // initialiser has run before this body starts.
        config.updater.pubkey = key.setting();
        host = std::make_unique<fakes::FakeHost>(fakes::test_context(config));
        desktop::ManagedStates states;
        // Shared with the fixture, so a package placed by store() is the one the commands find.
        states.manage(download);
        states.manage(std::make_shared<UpdaterService>(std::move(hooks)));
        app = &host->app(std::move(states));
    }
    // Puts a signed package in place as if a download had finished. A failed assertion leaves only
    // this helper, so it is recorded but the test body goes on.
    void store(const std::string& package) {
        auto lock = download->try_lock();
        const std::string url =
            "http://127.0.0.1:47810/zanvo-chat/windows/preview/zanvo-chat-0.19.0.exe";
        auto staged = StagedPackage::create(fs::temp_directory_path());
        ASSERT_TRUE(staged.ok() && staged->append(package).ok() && staged->seal().ok());
        lock->pending() = Download::Pending{
            Release{"0.19.0", url, base64_encode(sign_file(key, package)), {}}, std::move(*staged)};
    }
    // Folds success and failure into one string: a version comes back as JSON with its quotes, a
    // null result as null, and an error as its bare text.
    std::string run(desktop::CommandBody body) {
        auto r = body(*app, desktop::CommandCall{"", fakes::FakeHost::main_caller(), {}});
        return r.ok() ? r->dump() : r.error();
    }

    TestKey key = TestKey::make();
    std::shared_ptr<Download> download = std::make_shared<Download>();
    std::unique_ptr<fakes::FakeHost> host;
    desktop::App* app = nullptr;
};

}  // namespace

TEST(UpdateCommands, InstallStartsThePackagePassivelyAndEndsTheApplication) {
    int pauses = 0;
    Shell shell(
        AppHooks{[](desktop::App&) { return false; }, {}, [&](desktop::App&) { ++pauses; }});
    const std::string package = "#!/bin/sh\nexit 0\n";
    shell.store(package);

    EXPECT_EQ(shell.run(&check_preview_command), "\"0.19.0\"")
        << "answered from the stored package";
    EXPECT_EQ(shell.run(&install_preview_command), "null");
    ASSERT_EQ(shell.host->processes.specs.size(), 1u);
    const auto& spec = shell.host->processes.specs[0];
    EXPECT_EQ(fs::path(spec.program).filename(), "zanvo-chat-setup.exe");
    EXPECT_EQ(spec.args, std::vector<std::string>{"/passive"});
    EXPECT_EQ(*read_file_capped(spec.program, 100), package);
    EXPECT_EQ(shell.host->loop.quit_code, 0);
    EXPECT_EQ(pauses, 1);
    fs::remove_all(fs::path(spec.program).parent_path());

    // The first install used up the stored package, so a second one finds nothing.
    EXPECT_EQ(shell.run(&install_preview_command), std::string(kNotDownloaded));
}

TEST(UpdateCommands, WithoutTheCallControlsInstallingIsRefused) {
    Shell shell(AppHooks{});
    // Without hooks the command answers as if a call were running. The refusal leaves the stored
    // package alone, so the later check still finds it.
    shell.store("bytes");
    EXPECT_EQ(shell.run(&install_preview_command), std::string(kCallRunning));
    EXPECT_TRUE(shell.host->processes.specs.empty());
    EXPECT_EQ(shell.run(&check_preview_command), "\"0.19.0\"") << "the package is still there";
}
