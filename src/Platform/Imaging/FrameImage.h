#pragma once

#include <QImage>

#include <memory>
#include <optional>

// The image of a captured frame, or none, shared by its copies. It holds the image as it was made until it is
// packed (ImagePacking: without loss, in a fraction of the bytes); a packed image is decoded again when it is
// read, and the two images read last stay decoded for the whole process.
class FrameImage {
public:
    FrameImage() = default;
    FrameImage(std::nullopt_t) {}
    // A null image is none.
    FrameImage(QImage image);
    FrameImage(std::optional<QImage> image);

    bool has_value() const { return m_data != nullptr; }
    explicit operator bool() const { return has_value(); }
    void reset() { m_data.reset(); }

    // The image. A packed one that is not among those kept decoded is decoded here, in a few milliseconds on the
    // imaging pool: for workers, not for painting. A null image when there is none, or when it cannot be
    // decoded now (out of memory).
    QImage decoded() const;
    // Whether decoded() gives the image without decoding it: it is not packed, or it is kept decoded.
    bool isDecoded() const;

    // The same image packed; this one when there is none, it is packed already, or packing does not take it (a
    // format whose pixels are not whole bytes, or no memory to compress it).
    FrameImage packed() const;
    bool isPacked() const;

    // Identity of the pixels: the same for copies and for the packed form, another for any other image.
    qint64 key() const;
    // Width and height without decoding.
    QSize size() const;
    // The bytes held for the pixels.
    qsizetype heldBytes() const;

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
};
