#pragma once
// The profile-transfer commands as the shell's dispatch runs them.
#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "upgrade/transition.hpp"

namespace zanvo::upgrade {

// The transfer of this process: its arguments, environment and standard input, and the
// process-wide "profile taken" flag.
ProfileTransfer& process_profile_transfer();

// Command bodies, guarded by the dispatch: `take_upgrade` (on the blocking pool, where it waits
// while another blocking thread reads standard input) and `finish_upgrade` (Sync).
Result<Json> take_upgrade_command(desktop::App& app, const desktop::CommandCall& call);
Result<Json> finish_upgrade_command(desktop::App& app, const desktop::CommandCall& call);

}  // namespace zanvo::upgrade
