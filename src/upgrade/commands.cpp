/*
 * Connects the upgrade logic to the real process: its arguments, environment, process services and
 * descriptor 0. Both commands share one `ProfileTransfer`, because finishing depends on the flag
 * that taking sets.
 */
#include "upgrade/commands.hpp"

#include "lib/roles.hpp"

namespace zanvo {

// Start-up's hand-over hook (declared with the process roles).
bool hand_over_to_transition_helper() {
    host::SystemProcesses processes;
    return upgrade::hand_over_to_transition_helper(upgrade::process_arguments(), processes,
                                                   system_env);
}

namespace upgrade {

ProfileTransfer& process_profile_transfer() {
    // Declared before `transfer`, which keeps a reference to it; statics are destroyed in reverse
    // order.
    static host::SystemProcesses processes;
    static ProfileTransfer transfer(process_arguments(), processes, system_env, 0);
    return transfer;
}

Result<Json> take_upgrade_command(desktop::App& app, const desktop::CommandCall&) {
    return process_profile_transfer().take_upgrade_and_wait(app.host().runtime);
}

Result<Json> finish_upgrade_command(desktop::App&, const desktop::CommandCall&) {
    return process_profile_transfer().finish_upgrade();
}

}  // namespace upgrade
}  // namespace zanvo
