#pragma once

#include "Platform/Media/FrameGenerator.h"
#include "Services/BatchExportService.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

// Synthetic stills: a flat colour whose red channel encodes the time in tenths of a second and whose blue
// channel is the generator's own tag; chosen times fail like the real generator would.
class FakeFrames : public FrameGenerator {
public:
    explicit FakeFrames(int width = 64, int height = 48, int tag = 0) : m_width(width), m_height(height), m_tag(tag) {}

    void failAt(double seconds) { m_failing.insert(qRound(seconds * 1000)); }

    QImage imageAt(const MediaTime &t) override
    {
        ++m_calls;
        m_offMainThread = m_offMainThread && QThread::currentThread() != QCoreApplication::instance()->thread();
        const double s = t.seconds();
        if (m_failing.count(qRound(s * 1000)))
            throw AppError::frameExtractionFailed(QStringLiteral("inconnu"));
        QImage image(m_width, m_height, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(qBound(0, qRound(s * 10), 255), 128, m_tag, 255));
        return image;
    }

    int calls() const { return m_calls.load(); }
    bool alwaysOffMainThread() const { return m_offMainThread.load(); }

private:
    int m_width, m_height, m_tag;
    std::set<int> m_failing;
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_offMainThread{true};
};

// What the callbacks of one run saw, in order: "progress N" and "failure <time> <message>".
struct ExportRecord {
    QStringList events;
    bool allOnMainThread = true;
    ExportSummary summary;
};

// Starts the run from the main thread and spins an event loop until it ends, as the window does.
template <class Start> ExportRecord runAndWait(Start start)
{
    ExportRecord record;
    auto onMain = [&record] {
        record.allOnMainThread =
            record.allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    auto onProgress = [&record, onMain](int completed) {
        onMain();
        record.events << QStringLiteral("progress %1").arg(completed);
    };
    auto onFailure = [&record, onMain](const ExportFailure &failure) {
        onMain();
        record.events << QStringLiteral("failure %1 %2").arg(failure.timestamp, failure.message);
    };
    QFuture<ExportSummary> future = start(onProgress, onFailure);
    QFutureWatcher<ExportSummary> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<ExportSummary>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    record.summary = future.result();
    QCoreApplication::processEvents(); // the run's own clean-up, posted to this thread
    return record;
}

// Every file under the folder, by path relative to it, with its bytes.
inline std::map<QString, QByteArray> filesUnder(const QString &folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return files;
}
