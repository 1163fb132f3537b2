#pragma once

namespace zanvo {

// The program's entry: chooses the process role and runs it. Returns the exit code.
int run(int argc, char** argv);

}  // namespace zanvo
