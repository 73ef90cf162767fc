/*
 * Turns a QImage into a Packed and back. The public overloads add the imaging pool and zlib to the
 * two that do the work. Packing finds the content box, then each band takes row differences and
 * compresses them into its own slot of `bands`; unpacking clears what lies around the box, then
 * each band undoes those steps straight into the image. Both directions derive the bands from the
 * box with bandRows(), so the box and kBandRows must be the same on both sides. Bands share only
 * an atomic failure flag, read once all have ended; one failed band discards the whole result.
 */
#include "ImagePacking.h"

#include "ImagingPool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>

namespace ImagePacking {

namespace {

constexpr int kBandRows = 128;

// The box of the pixels that are not all zero bytes, for 32-bit images with alpha; the whole image otherwise.
QRect contentBox(const QImage &image)
{
    // The scan below reads each pixel as one quint32, hence the depth test.
    if (!image.hasAlphaChannel() || image.depth() != 32)
        return image.rect();
    // Starts inverted, so that the first row with content sets every side.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        int first = 0;
        // A pixel counts as empty only when all four bytes are zero: a transparent one that still
        // holds colour stays in the box, which keeps the packing lossless.
        while (first < image.width() && row[first] == 0)
            ++first;
        if (first == image.width())
            continue;
        int last = image.width() - 1;
        // Needs no bound: the row is known to hold a pixel that is not zero.
        while (row[last] == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    // QRect's corners are inclusive. An image with no content gives the empty QRect (height 0),
    // hence no bands, and unpack() then clears every row.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The rows [first, last) of band `band` of a box.
std::pair<int, int> bandRows(const QRect &box, int band)
{
    // A box with top 10 and height 300 has its band 2 at rows 266 to 309: first = 10 + 2 x 128,
    // last = min(310, 394).
    const int first = box.top() + band * kBandRows;
    return {first, std::min(box.bottom() + 1, first + kBandRows)};
}

void runOnPool(int count, const std::function<void(int)> &body)
{
    ImagingPool::forEachIndex(count, body);
}

// Level 1 favours speed over size. qCompress puts the uncompressed length in front, which
// qUncompress reads.
QByteArray zlib(const QByteArray &bytes)
{
    return qCompress(bytes, 1);
}

// Runs the bands with `run`; when it cannot (no thread, no memory for its tasks), here, one after the other. The
// bodies catch their own failures, so whatever `run` throws is its own.
void runBands(int count, const Runner &run, const std::function<void(int)> &body, std::atomic<bool> &failed)
{
    try {
        run(count, body);
        return;
    } catch (...) {
    }
    // Bands of the abandoned attempt may have set the flag. Every band runs again from the start
    // and overwrites its own output, so only this second attempt counts.
    failed = false;
    for (int band = 0; band < count; ++band)
        body(band);
}

} // namespace

qsizetype Packed::bytes() const
{
    return std::accumulate(bands.begin(), bands.end(), qsizetype(0),
                           [](qsizetype sum, const QByteArray &band) { return sum + band.size(); });
}

bool packs(QImage::Format format)
{
    // Bits per pixel must be a multiple of 8, since pack() and unpack() address pixels by depth /
    // 8 bytes; 1-bit formats are refused.
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    return format != QImage::Format_Invalid && depth >= 8 && depth % 8 == 0;
}

std::optional<Packed> pack(const QImage &image)
{
    return pack(image, runOnPool, zlib);
}

QImage unpack(const Packed &packed)
{
    return unpack(packed, runOnPool);
}

std::optional<Packed> pack(const QImage &image, const Runner &run, const Compressor &compress)
{
    if (image.isNull() || !packs(image.format()))
        return std::nullopt;
    Packed packed;
    packed.size = image.size();
    packed.format = image.format();
    packed.colorSpace = image.colorSpace();
    packed.devicePixelRatio = image.devicePixelRatio();
    packed.dotsPerMeterX = image.dotsPerMeterX();
    packed.dotsPerMeterY = image.dotsPerMeterY();
    packed.offset = image.offset();
    packed.colorTable = image.colorTable();
    for (const QString &key : image.textKeys())
        packed.texts.emplace_back(key, image.text(key));
    packed.box = contentBox(image);
    const QRect box = packed.box;
    const int bpp = image.depth() / 8;
    const qsizetype rowBytes = qsizetype(box.width()) * bpp;
    // Rounded up: 300 rows make 3 bands of 128, 128 and 44. Sized before the bands run, so that
    // each can write its slot without a lock.
    packed.bands.resize(size_t((box.height() + kBandRows - 1) / kBandRows));
    std::atomic<bool> failed = false;
    const auto body = [&](int band) {
        try {
            const auto [first, last] = bandRows(box, band);
            QByteArray filtered(rowBytes * (last - first), Qt::Uninitialized);
            uchar *out = reinterpret_cast<uchar *>(filtered.data());
            for (int y = first; y < last; ++y, out += rowBytes) {
                const uchar *in = image.constScanLine(y) + qsizetype(box.left()) * bpp;
                // A band's first row is stored as it is, so that the band can be decoded without
                // waiting for the one before it.
                if (y == first) {
                    std::memcpy(out, in, size_t(rowBytes));
                    continue;
                }
                const uchar *above = in - image.bytesPerLine();
                for (qsizetype i = 0; i < rowBytes; ++i)
                    out[i] = uchar(in[i] - above[i]);
            }
            QByteArray compressed = compress(filtered);
            if (compressed.isEmpty()) {
                failed = true;
                return;
            }
            compressed.squeeze(); // qCompress leaves the room of the uncompressed bytes allocated
            packed.bands[size_t(band)] = std::move(compressed);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    };
    runBands(int(packed.bands.size()), run, body, failed);
    if (failed)
        return std::nullopt;
    return packed;
}

QImage unpack(const Packed &packed, const Runner &run)
{
    QImage image(packed.size, packed.format);
    if (image.isNull())
        return {};
    image.setColorSpace(packed.colorSpace);
    image.setDevicePixelRatio(packed.devicePixelRatio);
    image.setDotsPerMeterX(packed.dotsPerMeterX);
    image.setDotsPerMeterY(packed.dotsPerMeterY);
    image.setOffset(packed.offset);
    image.setColorTable(packed.colorTable);
    for (const auto &[key, text] : packed.texts)
        image.setText(key, text);
    const int bpp = image.depth() / 8;
    const QRect box = packed.box;
    // Taken once, before the bands start, so that they all write through one pointer and none
    // calls the detaching accessors of the shared QImage.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // The new image's pixels are uninitialised. Only what the bands won't write is cleared here:
    // rows outside the box, and the margins left and right of it.
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = bits + y * stride;
        if (y < box.top() || y > box.bottom()) {
            std::memset(row, 0, size_t(stride));
            continue;
        }
        std::memset(row, 0, size_t(box.left()) * size_t(bpp));
        const qsizetype end = qsizetype(box.right() + 1) * bpp;
        // Runs to the end of the stride, so the row's padding bytes are cleared too. With 4-byte
        // pixels and a box from column 2 to 5, bytes 0 to 7 and those from 24 on are cleared.
        std::memset(row + end, 0, size_t(stride - end));
    }
    const qsizetype rowBytes = qsizetype(box.width()) * bpp;
    std::atomic<bool> failed = false;
    const auto body = [&](int band) {
        try {
            const auto [first, last] = bandRows(box, band);
            const QByteArray filtered = qUncompress(packed.bands[size_t(band)]);
            // Damaged data gives an empty or wrongly sized result; the check comes before any
            // copying, so the loop below can't read past the buffer.
            if (filtered.size() != rowBytes * (last - first)) {
                failed = true;
                return;
            }
            const uchar *in = reinterpret_cast<const uchar *>(filtered.constData());
            for (int y = first; y < last; ++y, in += rowBytes) {
                uchar *out = bits + y * stride + qsizetype(box.left()) * bpp;
                if (y == first) {
                    std::memcpy(out, in, size_t(rowBytes));
                    continue;
                }
                // The row above is read from the image itself, already restored: rows must go from
                // top to bottom within a band.
                const uchar *above = out - stride;
                for (qsizetype i = 0; i < rowBytes; ++i)
                    out[i] = uchar(in[i] + above[i]);
            }
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    };
    runBands(int(packed.bands.size()), run, body, failed);
    return failed ? QImage() : image;
}

} // namespace ImagePacking
