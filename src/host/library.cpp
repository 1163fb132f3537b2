/*
 * Loads a library with all its symbols resolved at once, so a missing dependency fails here with
 * the loader's reason rather than at a later call.
 */
#include "host/library.hpp"

#include <dlfcn.h>

#include <string>

namespace zanvo::host {

Result<void*> library_symbol(const std::filesystem::path& path, const char* symbol) {
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        return fail(std::string("cannot load ") + path.string() + ": " + (why ? why : "unknown error"));
    }
    void* entry = ::dlsym(lib, symbol);
    if (!entry) return fail(std::string("no ") + symbol + " in " + path.string());
    return entry;
}

}  // namespace zanvo::host
