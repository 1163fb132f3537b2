// The Qt 6 backend of the host layer: Widgets, WebEngine and WebChannel.
#include <QApplication>
#include <QWebEngineUrlScheme>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/qt/qt_hotkeys.hpp"
#include "host/qt/qt_internal.hpp"
#include "host/qt/qt_x11.hpp"

namespace zanvo::host::qt {

namespace {

bool has_flag(const char* variable, std::string_view flag) {
    const char* value = std::getenv(variable);
    return value && std::string_view(value).find(flag) != std::string_view::npos;
}

// A render node this user may open; without one every GL context would be the software driver.
bool usable_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0 &&
            ::access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    return false;
}

// Where there is no GPU to use, the software GL driver costs start-up time, memory and a thread
// per core, and buys nothing: the toolkit then draws without GL and the web engine composites in
// software. A scene-graph backend the user chose is kept.
bool choose_software_rendering() {
    if (std::getenv("QT_QUICK_BACKEND") || std::getenv("QSG_RHI_BACKEND")) return false;
    const bool software = has_flag("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu") ||
                          has_flag("LIBGL_ALWAYS_SOFTWARE", "1") || !usable_render_node();
    if (!software) return false;
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    // Nor does the toolkit load the GL driver for its windows.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    return true;
}

// Set before the web engine starts: it reads them when its first profile is made.
void prepare_web_engine_environment(bool software) {
    std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
    auto add = [&flags](std::string_view flag) {
        if (flags.find(flag) != std::string::npos) return;
        if (!flags.empty()) flags += ' ';
        flags += flag;
    };
    if (software) add("--disable-gpu");
    // The engine runs its GPU and network services inside this process, so a zygote for
    // unsandboxed helpers would only hold memory; the renderers' sandboxed zygote stays.
    add("--no-unsandboxed-zygote");
    // The engine's sandbox cannot run as root, which only happens in CI containers. Normal
    // users always keep it.
    if (::geteuid() == 0) {
        add("--no-sandbox");
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

void register_local_scheme() {
    QWebEngineUrlScheme scheme(kLocalScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

class QtBackend final : public Backend {
public:
    explicit QtBackend(const BackendOptions& options) : options_(options) {
        const bool software = choose_software_rendering();
        prepare_web_engine_environment(software);
        register_local_scheme();
        // The web engine shares GL contexts with the toolkit's windows; without GL there are none.
        if (!software) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // The toolkit sees only the program name: the command line is the shell's own.
        program_ = options_.program;
        argv_[0] = program_.data();
        argv_[1] = nullptr;
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QGuiApplication::setDesktopFileName(QString::fromStdString(options_.app_id));
        // The shell decides when the application ends; a hidden window still counts.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        windows_ = std::make_unique<QtWindows>(loop_, options_);
    }

    ~QtBackend() override {
        hotkeys_.reset();
        windows_.reset();  // pages before the profile, the profile before the application
        loop_.close();
        app_.reset();
    }

    EventLoop& loop() override { return loop_; }
    Windows& windows() override { return *windows_; }
    TrayFactory& trays() override { return trays_; }
    Hotkeys& hotkeys() override { return *hotkeys_; }
    int run() override { return loop_.exec(); }

private:
    BackendOptions options_;
    std::string program_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    QtEventLoop loop_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QtWindows> windows_;
    QtTrayFactory trays_;
    std::unique_ptr<QtHotkeys> hotkeys_ = std::make_unique<QtHotkeys>();
};

}  // namespace

}  // namespace zanvo::host::qt

extern "C" __attribute__((visibility("default"))) zanvo::host::Backend* zanvo_host_backend_create(
    const zanvo::host::BackendOptions* options, char* error, std::size_t error_size) {
    auto report = [&](const char* text) {
        if (error && error_size) {
            std::strncpy(error, text, error_size - 1);
            error[error_size - 1] = '\0';
        }
    };
    if (!options) {
        report("no backend options");
        return nullptr;
    }
    // QApplication ends the process when it cannot reach a display; say why first.
    if (auto why = zanvo::host::qt::unreachable_display()) {
        report(why->c_str());
        return nullptr;
    }
    try {
        return new zanvo::host::qt::QtBackend(*options);
    } catch (const std::exception& e) {
        report(e.what());
        return nullptr;
    }
}
