/*
 * Holds a captured image either plain or packed, behind a shared pointer to data that is not
 * changed once published. Packing builds a new handle under the same key and leaves the old one as
 * it was. Reading a packed image goes through one process-wide cache, guarded by a mutex, which
 * keeps the latest results and lets simultaneous readers of a key share a single decoding.
 */
#include "FrameImage.h"

#include "ImagePacking.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>

struct FrameImage::Data {
    QImage plain;                                // until packed
    std::optional<ImagePacking::Packed> packing; // once packed
    qint64 key = 0;
};

namespace {

constexpr size_t kKeptDecoded = 2;

// The packed images read last, decoded, and those being decoded. Never destroyed: workers may still read images
// while statics go.
class DecodedImages {
public:
    static DecodedImages &shared()
    {
        static DecodedImages *const images = new DecodedImages;
        return *images;
    }

    // The image of `key`, made by `decode` unless it is kept or another reader is making it already.
    QImage read(qint64 key, const std::function<QImage()> &decode)
    {
        std::promise<QImage> made;
        {
            std::unique_lock lock(m_mutex);
            const auto hit = std::find_if(m_kept.begin(), m_kept.end(), [&](const auto &k) { return k.first == key; });
            if (hit != m_kept.end()) {
                // With A, B kept, reading B gives B, A, so A is the next to be dropped.
                std::rotate(m_kept.begin(), hit, std::next(hit)); // read last: kept longest
                return m_kept.front().second;
            }
            if (const auto making = m_making.find(key); making != m_making.end()) {
                const std::shared_future<QImage> image = making->second;
                // The decoding thread needs this mutex in done() before it can deliver, so waiting
                // with it held would deadlock.
                lock.unlock();
                return image.get();
            }
            m_making.emplace(key, made.get_future().share());
        }
        QImage image;
        try {
            image = decode();
        } catch (...) {
            // The entry must go even on failure, or later readers would keep getting this old
            // exception instead of trying again.
            done(key, {});
            made.set_exception(std::current_exception()); // the readers waiting for it get the same
            throw;
        }
        done(key, image);
        made.set_value(image);
        return image;
    }

    bool holds(qint64 key)
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_kept.begin(), m_kept.end(), [&](const auto &k) { return k.first == key; });
    }

private:
    void done(qint64 key, const QImage &image)
    {
        std::lock_guard lock(m_mutex);
        m_making.erase(key);
        // A failed decoding is not kept, so the next read starts afresh.
        if (image.isNull())
            return;
        m_kept.emplace_front(key, image);
        if (m_kept.size() > kKeptDecoded)
            m_kept.pop_back();
    }

    std::mutex m_mutex;
    std::deque<std::pair<qint64, QImage>> m_kept; // read last first
    std::map<qint64, std::shared_future<QImage>> m_making;
};

} // namespace

FrameImage::FrameImage(QImage image)
{
    if (image.isNull())
        return;
    auto data = std::make_shared<Data>();
    // Read before the move, which leaves the source image without its data.
    data->key = image.cacheKey();
    data->plain = std::move(image);
    m_data = std::move(data);
}

FrameImage::FrameImage(std::optional<QImage> image)
{
    if (image)
        *this = FrameImage(std::move(*image));
}

bool FrameImage::isPacked() const
{
    return m_data && m_data->packing;
}

bool FrameImage::isDecoded() const
{
    // A snapshot only: another reader may push the image out before decoded() is called.
    return m_data && (!m_data->packing || DecodedImages::shared().holds(m_data->key));
}

qint64 FrameImage::key() const
{
    return m_data ? m_data->key : 0;
}

QSize FrameImage::size() const
{
    if (!m_data)
        return {};
    return m_data->packing ? m_data->packing->size : m_data->plain.size();
}

qsizetype FrameImage::heldBytes() const
{
    if (!m_data)
        return 0;
    return m_data->packing ? m_data->packing->bytes() : m_data->plain.sizeInBytes();
}

FrameImage FrameImage::packed() const
{
    if (!m_data || m_data->packing)
        return *this;
    std::optional<ImagePacking::Packed> packing = ImagePacking::pack(m_data->plain);
    if (!packing)
        return *this;
    auto data = std::make_shared<Data>();
    data->packing = std::move(packing);
    // The key is carried over because a newly decoded QImage would have a different cacheKey().
    data->key = m_data->key;
    FrameImage result;
    result.m_data = std::move(data);
    return result;
}

QImage FrameImage::decoded() const
{
    if (!m_data)
        return {};
    if (!m_data->packing)
        return m_data->plain;
    // This copy keeps the packed bytes alive through the decoding, even if the handle is reset
    // meanwhile.
    const std::shared_ptr<const Data> data = m_data;
    return DecodedImages::shared().read(data->key, [&data] { return ImagePacking::unpack(*data->packing); });
}
