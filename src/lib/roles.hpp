#pragma once
// The process roles of the one executable, chosen from the first argument alone.
#include <string_view>
#include <vector>

namespace zanvo {

enum class Role { PushReceiver, Application };

inline constexpr std::string_view kPushSwitch = "--zanvo-push";

// args as the system gives them, the program path first. Only the element after it counts,
// whole and case-sensitive. Application means: the hand-over check, then the desktop.
Role choose_role(const std::vector<std::string_view>& args);

// The whole life of the push receiver process; returns its exit code. Provided by the push
// receiver; until it is linked in, the role ends at once.
int run_push_receiver();

// True when this process has started the profile-transfer program and must end now. Provided by
// the profile transfer; until it is linked in, start-up always goes on.
bool hand_over_to_transition_helper();

}  // namespace zanvo
