// A stand-in for the application's start-up and page around the profile transfer: it hands over
// like `run` does, and otherwise plays the page (take twice, finish twice), appending one JSON
// line of what it saw to $PROBE_OUT.
#include <fstream>

#include "lib/roles.hpp"
#include "upgrade/commands.hpp"

using namespace zanvo;
using namespace zanvo::upgrade;

static Json answer(const Result<Json>& r) { return r.ok() ? *r : Json{{"error", r.error()}}; }

int main() {
    std::ofstream out(std::getenv("PROBE_OUT"), std::ios::app);
    // The same start-up hook and process-wide transfer the application uses.
    if (zanvo::hand_over_to_transition_helper()) {
        out << Json{{"role", "hand-over"}}.dump() << "\n";
        return 0;
    }
    host::ThreadPoolRuntime runtime(2);
    ProfileTransfer& transfer = process_profile_transfer();
    auto take = [&] { return answer(transfer.take_upgrade_and_wait(runtime)); };
    Json line{{"role", "app"}, {"active", transfer.profile_stdin_active()}};
    line["take1"] = take();
    line["take2"] = take();
    if (!std::getenv("PROBE_NO_FINISH")) {
        line["finish1"] = answer(transfer.finish_upgrade());
        line["finish2"] = answer(transfer.finish_upgrade());
    }
    out << line.dump() << "\n";
    return 0;
}
