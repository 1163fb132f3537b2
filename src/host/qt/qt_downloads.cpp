// Downloads started by the application's own page land in the user's download folder, as a
// browser would save them; full screen is granted to that page only.
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QShortcut>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineSettings>

#include <memory>
#include <set>

#include "host/download_name.hpp"
#include "host/qt/qt_internal.hpp"

namespace zanvo::host::qt {

namespace {

// The page made the bytes itself: a blob of the local origin, requested by a local page. Any
// other download (a remote file, a saved page, another origin's blob) is refused.
bool from_local_page(const QWebEngineDownloadRequest& download) {
    if (download.isSavePageDownload()) return false;
    const QWebEnginePage* page = download.page();
    if (!page || !is_local_origin(page->url())) return false;
    const QUrl url = download.url();
    return url.scheme() == QLatin1String("blob") && is_local_origin(QUrl(url.path()));
}

// Anything at the path, a dangling link included: the engine would write through it.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Names chosen for downloads still being written, which are not on the disk yet.
using Reserved = std::set<QString>;

std::optional<QString> free_name(const QString& folder, const std::string& name, const Reserved& reserved) {
    constexpr unsigned kTries = 10000;
    for (unsigned n = 0; n < kTries; ++n) {
        const QString candidate = QString::fromStdString(n == 0 ? name : numbered_download_name(name, n));
        const QString path = folder + QLatin1Char('/') + candidate;
        // The engine writes "<name>.download" first and renames it when done.
        if (!reserved.count(path) && !taken(path) && !taken(path + QStringLiteral(".download"))) return candidate;
    }
    return std::nullopt;
}

}  // namespace

void accept_page_downloads(QWebEngineProfile& profile) {
    auto reserved = std::make_shared<Reserved>();
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile,
                     [reserved, owner = &profile](QWebEngineDownloadRequest* download) {
                         if (!from_local_page(*download)) return download->cancel();
                         const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
                         if (folder.isEmpty() || !QDir().mkpath(folder)) return download->cancel();
                         const std::string name = clean_download_name(download->suggestedFileName().toStdString());
                         const auto chosen = free_name(folder, name, *reserved);
                         if (!chosen) return download->cancel();
                         const QString path = folder + QLatin1Char('/') + *chosen;
                         reserved->insert(path);
                         QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                                          [reserved, path] { reserved->erase(path); });
                         QObject::connect(download, &QObject::destroyed, owner,
                                          [reserved, path] { reserved->erase(path); });
                         download->setDownloadDirectory(folder);
                         download->setDownloadFileName(*chosen);
                         download->accept();
                     });
}

void allow_full_screen(QWebEnginePage& page, QWidget& window) {
    page.settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // Escape leaves full screen, as in a browser; the engine leaves that to its host.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    escape->setContext(Qt::WindowShortcut);
    escape->setEnabled(false);
    QObject::connect(escape, &QShortcut::activated, &page,
                     [p = &page] { p->triggerAction(QWebEnginePage::ExitFullScreen); });
    QPointer<QWidget> target(&window);
    QPointer<QShortcut> leave(escape);
    auto before = std::make_shared<Qt::WindowStates>(Qt::WindowNoState);
    QObject::connect(&page, &QWebEnginePage::fullScreenRequested, &page,
                     [target, leave, before](QWebEngineFullScreenRequest request) {
                         if (!target) return request.reject();
                         if (request.toggleOn()) {
                             if (!is_local_origin(request.origin())) return request.reject();
                             if (!target->isFullScreen()) *before = target->windowState() & ~Qt::WindowMinimized;
                             request.accept();
                             target->setWindowState(*before | Qt::WindowFullScreen);
                             if (leave) leave->setEnabled(true);
                             return;
                         }
                         // Leaving full screen is always allowed.
                         request.accept();
                         if (leave) leave->setEnabled(false);
                         target->setWindowState(*before & ~Qt::WindowFullScreen);
                     });
}

}  // namespace zanvo::host::qt
