/*
 * Reads byte ranges of a file, charging the bytes actually read to a budget and testing up to two
 * cancel flags before each read.
 */
#include "Platform/Media/Container/FileBytes.h"

#include <algorithm>

namespace Ffmpeg::Container {

FileBytes::FileBytes(const QString &path, const std::atomic<bool> *cancel, const std::atomic<bool> *alsoCancel)
    : m_file(path), m_cancel(cancel), m_alsoCancel(alsoCancel)
{
    m_open = m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_size = m_open ? m_file.size() : -1;
}

bool FileBytes::stopped() const
{
    return (m_cancel && m_cancel->load(std::memory_order_relaxed)) ||
           (m_alsoCancel && m_alsoCancel->load(std::memory_order_relaxed));
}

QByteArray FileBytes::read(int64_t pos, int64_t len)
{
    if (!m_open || pos < 0 || pos >= m_size || len <= 0 || stopped())
        return {};
    // Clipping to the remaining budget shortens a read instead of failing it: with 100 bytes left,
    // a request for 4096 gives at most 100.
    len = std::min({len, m_size - pos, m_budget - m_read});
    if (len <= 0 || !m_file.seek(pos))
        return {};
    QByteArray bytes = m_file.read(len);
    m_read += bytes.size();
    return bytes;
}

} // namespace Ffmpeg::Container
