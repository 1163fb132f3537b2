/*
 * Opens the window system library beside the running executable and turns the raw result of its C
 * factory into an owning pointer or an error.
 */
#include "host/backend.hpp"
#include "host/library.hpp"
#include "host/process.hpp"

namespace zanvo::host {

Result<BackendFactory> open_backend() {
    SystemProcesses processes;
    auto exe = processes.current_exe();
    if (!exe) return fail(exe.error());
    auto entry = library_symbol(exe->parent_path() / kBackendLibrary, kBackendFactory);
    if (!entry) return fail(entry.error());
    // The symbol comes untyped: the library must export the factory with exactly this signature.
    return reinterpret_cast<BackendFactory>(*entry);
}

Result<std::unique_ptr<Backend>> create_backend(BackendFactory factory, const BackendOptions& options) {
    // Zeroed, so a factory that fails without giving a reason yields the general text.
    char error[512] = {0};
    Backend* backend = factory(&options, error, sizeof error);
    if (!backend) return fail(error[0] ? std::string(error) : std::string("window system backend failed"));
    return std::unique_ptr<Backend>(backend);
}

Result<std::unique_ptr<Backend>> load_backend(const BackendOptions& options) {
    auto factory = open_backend();
    if (!factory) return fail(factory.error());
    return create_backend(*factory, options);
}

}  // namespace zanvo::host
