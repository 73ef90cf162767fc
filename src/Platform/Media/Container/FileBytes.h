#pragma once

// A file read by byte ranges within a budget, that stops when asked to. Internal to the media library.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <span>

namespace Ffmpeg::Container {

using Bytes = std::span<const uint8_t>;

inline Bytes bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
}

class FileBytes {
public:
    FileBytes(const QString &path, const std::atomic<bool> *cancel, const std::atomic<bool> *alsoCancel = nullptr);
    bool isOpen() const { return m_open; }
    int64_t size() const { return m_size; }
    // Up to len bytes from pos; fewer at the end of the file or of the budget; empty once the budget is spent, on a
    // read error or when cancelled.
    QByteArray read(int64_t pos, int64_t len);
    int64_t bytesRead() const { return m_read; }
    // Reads beyond this many bytes in all give nothing.
    void setBudget(int64_t bytes) { m_budget = bytes; }
    bool stopped() const;
    // Stopped, or the budget spent.
    bool exhausted() const { return stopped() || m_read >= m_budget; }

private:
    QFile m_file;
    bool m_open = false;
    int64_t m_size = -1;
    int64_t m_read = 0;
    int64_t m_budget = INT64_MAX;
    const std::atomic<bool> *m_cancel;
    const std::atomic<bool> *m_alsoCancel;
};

} // namespace Ffmpeg::Container
