#pragma once

#include "Platform/Imaging/FrameImage.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>

// Small copies of the frames' images for the list's rows, scaled on a worker thread once per image and size and
// kept until the cache's budget is spent. Main thread only.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        fill, // covers the box, keeping the aspect ratio; the overflow is cut off evenly
        fit,  // fits inside the box, keeping the aspect ratio
    };

    explicit ThumbnailCache(QObject *parent = nullptr);

    // The copy of `source` for a box of `pixels`, when it is ready; otherwise a null image, and the copy is made
    // (the source decoded when it is packed) on a worker and announced by ready().
    QImage scaled(const FrameImage &source, const QSize &pixels, Mode mode);

    // The bytes of the copies kept.
    qsizetype bytes() const { return m_images.totalCost(); }

    // What a copy of `source` for a box of `pixels` is.
    static QImage scale(const QImage &source, const QSize &pixels, Mode mode);

signals:
    void ready();

private:
    struct Key {
        qint64 image;
        int mode;
        int width;
        int height;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &k, size_t seed = 0)
        {
            return qHashMulti(seed, k.image, k.mode, k.width, k.height);
        }
    };

    QCache<Key, QImage> m_images;
    QSet<Key> m_pending;
};
