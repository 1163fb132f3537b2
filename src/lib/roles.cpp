#include "lib/roles.hpp"

namespace zanvo {

Role choose_role(const std::vector<std::string_view>& args) {
    return args.size() >= 2 && args[1] == kPushSwitch ? Role::PushReceiver : Role::Application;
}

// Weak defaults: a strong definition elsewhere in the program replaces them. The executable
// links the core library whole, so that definition is always taken when it exists.
__attribute__((weak)) int run_push_receiver() { return 0; }
__attribute__((weak)) bool hand_over_to_transition_helper() { return false; }

}  // namespace zanvo
