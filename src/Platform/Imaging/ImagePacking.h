#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Lossless packing of an image: cut to the box of its content (for 32-bit images with alpha, what lies outside
// it is all zero bytes), each row coded as its difference to the row above, and compressed by bands of rows.
// Unpacking gives back the same pixels and every property of the image.
namespace ImagePacking {

struct Packed {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    QRect box;                     // the pixels held; all zero bytes around them
    std::vector<QByteArray> bands; // the box's rows by bands, compressed
    QColorSpace colorSpace;
    qreal devicePixelRatio = 1;
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
    QPoint offset;
    QList<QRgb> colorTable;
    std::vector<std::pair<QString, QString>> texts;

    // The compressed bytes.
    qsizetype bytes() const;
};

// Whether pack() takes images of this format: those whose pixels are whole bytes.
bool packs(QImage::Format format);

// The image packed; nothing when it is null, of a format not packed, or when a band cannot be compressed (out of
// memory). The bands are coded on the imaging pool, or on the calling thread when the pool cannot run them.
std::optional<Packed> pack(const QImage &image);
// The image again; a null image when it cannot be made now (out of memory) or a band is damaged.
QImage unpack(const Packed &packed);

// Runs body(i) for every i in [0, count); returns, or throws when it cannot run them all, once no body runs any
// longer.
using Runner = std::function<void(int count, const std::function<void(int)> &body)>;
// One band's bytes compressed; an empty result, or std::bad_alloc, is a failure.
using Compressor = std::function<QByteArray(const QByteArray &)>;

// The same with stand-ins for the pool and for the compression, for tests.
std::optional<Packed> pack(const QImage &image, const Runner &run, const Compressor &compress);
QImage unpack(const Packed &packed, const Runner &run);

} // namespace ImagePacking
