#pragma once
#include <functional>

#include "context/app_context.hpp"

namespace zanvo {

struct RunOptions {
    // The compiled-in configuration; a test program may hand in another.
    std::function<ShellConfig()> config = default_shell_config;
};

// The program's entry: chooses the process role and runs it. Returns the exit code: 0 when the
// role ended normally, 101 when the desktop application could not start.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace zanvo
