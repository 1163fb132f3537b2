#pragma once
// The window system backend: a shared library beside the executable, loaded only by the desktop
// role so the other roles never map the GUI toolkit. It exports one C factory; everything else
// crosses through the virtual interfaces below (header-only, so the library links none of the
// executable's code).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/event_loop.hpp"
#include "host/hotkeys.hpp"
#include "host/tray.hpp"
#include "host/window.hpp"
#include "support/result.hpp"

namespace zanvo::host {

// Answers the requests of the local application origin.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // Plain bytes of an absolute path ("/index.html"), or nothing when there is no such file.
    virtual std::optional<std::string> read(std::string_view path) const = 0;
    virtual std::string content_type(std::string_view path) const = 0;
};

struct BackendOptions {
    std::string program;                  // argv[0]
    std::string app_id;                   // the bundle identifier
    std::optional<std::string> data_dir;  // web view storage; nothing: kept in memory only
    const AssetSource* assets = nullptr;  // outlives the backend
};

class Backend {
public:
    virtual ~Backend() = default;  // destroys every window and the web engine
    virtual EventLoop& loop() = 0;
    virtual Windows& windows() = 0;
    virtual TrayFactory& trays() = 0;
    // Global shortcuts; every registration fails where the session has none (Wayland).
    virtual Hotkeys& hotkeys() = 0;
    // Runs the event loop until quit; returns the code given to quit. When the last window is
    // destroyed the loop quits with 0 (a hidden window still counts).
    virtual int run() = 0;
};

// The factory's name and type. It returns nullptr and fills error (NUL-terminated, at most
// error_size bytes) when the window system cannot be reached.
inline constexpr const char* kBackendFactory = "zanvo_host_backend_create";
inline constexpr const char* kBackendLibrary = "libzanvo_qt.so";
using BackendFactory = Backend* (*)(const BackendOptions* options, char* error, std::size_t error_size);

// Loads the backend library that lies beside this executable (mapping the toolkit, no display
// yet); safe on any thread.
Result<BackendFactory> open_backend();
// Creates the backend on the thread that will run its event loop.
Result<std::unique_ptr<Backend>> create_backend(BackendFactory factory, const BackendOptions& options);
// Both at once.
Result<std::unique_ptr<Backend>> load_backend(const BackendOptions& options);

}  // namespace zanvo::host
