/*
 * Answers GET requests for the local origin with bytes and content type from the AssetSource, and
 * fails other requests.
 */
#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "host/qt/qt_internal.hpp"

namespace zanvo::host::qt {

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Reading only.
    if (job->requestMethod() != "GET" || !is_local_origin(url) || !assets_) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) path = QStringLiteral("/");
    const std::string key = path.toStdString();
    auto bytes = assets_->read(key);
    if (!bytes) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job is the buffer's parent, so the data lives as long as the job still reads it and goes
    // with it.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(assets_->content_type(key)), buffer);
}

}  // namespace zanvo::host::qt
