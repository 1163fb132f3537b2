#pragma once
// Shared libraries loaded at run time (the window system and notification backends).
#include <filesystem>

#include "support/result.hpp"

namespace zanvo::host {

// Loads the library at path and finds symbol in it. The library is never closed: its code,
// threads and callbacks may run until the process ends.
Result<void*> library_symbol(const std::filesystem::path& path, const char* symbol);

}  // namespace zanvo::host
