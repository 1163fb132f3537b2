#include <dlfcn.h>

#include "host/backend.hpp"
#include "host/process.hpp"

namespace zanvo::host {

Result<std::unique_ptr<Backend>> load_backend(const BackendOptions& options) {
    SystemProcesses processes;
    auto exe = processes.current_exe();
    if (!exe) return fail(exe.error());
    const auto path = exe->parent_path() / kBackendLibrary;
    // Never closed: the backend's code runs until the process ends.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        return fail(std::string("cannot load ") + path.string() + ": " + (why ? why : "unknown error"));
    }
    auto factory = reinterpret_cast<BackendFactory>(::dlsym(lib, kBackendFactory));
    if (!factory) return fail(std::string("no ") + kBackendFactory + " in " + path.string());
    char error[512] = {0};
    Backend* backend = factory(&options, error, sizeof error);
    if (!backend) return fail(error[0] ? std::string(error) : std::string("window system backend failed"));
    return std::unique_ptr<Backend>(backend);
}

}  // namespace zanvo::host
