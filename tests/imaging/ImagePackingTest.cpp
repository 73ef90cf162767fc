/*
 * Checks that an image packed into compressed bands unpacks to the same bytes and properties.
 * Packing accepts a runner, which calls a body for each band, and a compressor, and the tests swap
 * in their own to cause failures and to see which thread does the work. The two kinds of failure
 * end differently: a compressor that fails means no packed image at all, while a runner that fails
 * leaves the work to the calling thread, which must still finish it.
 */
#include "Platform/Imaging/ImagePacking.h"

#include "PackingTestSupport.h"

#include <gtest/gtest.h>

#include <QColorSpace>

#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

using namespace packing_test;

namespace {

// Runs the bodies one after the other on this thread, as the pool would.
void inOrder(int count, const std::function<void(int)> &body)
{
    // The fixed order makes the compressor's nth call belong to the nth band, which the failure
    // cases below rely on.
    for (int i = 0; i < count; ++i)
        body(i);
}

QByteArray zlib(const QByteArray &bytes)
{
    // Level 1 is zlib's fastest. Bands made here are later given to ImagePacking::unpack, so they
    // must stay in a form that it reads.
    return qCompress(bytes, 1);
}

// An indexed image with every property set.
QImage withEveryProperty()
{
    QImage image = noisy({70, 300}, QImage::Format_Indexed8, false, 9);
    QList<QRgb> table;
    // One entry for each value an index byte can take. The alpha varies as well, from 255 down to
    // 255 - 85 = 170, so losing it would be noticed.
    for (int i = 0; i < 256; ++i)
        table << qRgba(i, 255 - i, i / 2, 255 - i / 3);
    image.setColorTable(table);
    image.setColorSpace(QColorSpace::DisplayP3);
    image.setDevicePixelRatio(2);
    // The two densities differ so that swapping them would show.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(1890);
    image.setOffset(QPoint(-4, 11));
    image.setText(QStringLiteral("Title"), QStringLiteral("Chats & café"));
    image.setText(QStringLiteral("Comment"), QStringLiteral("deux lignes\nici"));
    return image;
}

} // namespace

TEST(ImagePacking, GivesBackTheSameBytesAndEveryProperty)
{
    struct Case {
        const char *name;
        QImage image;
    };
    QImage sparse(40, 30, QImage::Format_ARGB32); // colour under zero alpha is kept too
    sparse.fill(0);
    // With alpha 0 these colours would vanish in any conversion to premultiplied form, so the test
    // also proves that the bytes are kept as they are.
    sparse.setPixel(7, 11, qRgba(12, 0, 0, 0));
    sparse.setPixel(31, 20, qRgba(0, 0, 1, 0));
    QImage still = noisy({640, 300}, QImage::Format_RGBA8888_Premultiplied, false, 1);
    still.setColorSpace(QColorSpace::SRgb);
    QImage transparent(17, 9, QImage::Format_RGBA8888_Premultiplied);
    transparent.fill(0);
    // In the 24-bit case a row of 33 pixels takes 99 bytes, which QImage pads to 100 to keep rows
    // aligned on four bytes.
    const Case cases[] = {
        {"opaque still over several bands", still},
        {"subject on transparency", noisy({321, 257}, QImage::Format_RGBA8888_Premultiplied, true, 2)},
        {"sparse pixels", sparse},
        {"fully transparent", transparent},
        {"one pixel", noisy({1, 1}, QImage::Format_RGBA8888_Premultiplied, false, 3)},
        {"24-bit rows with padding", noisy({33, 150}, QImage::Format_RGB888, false, 4)},
        {"grey", noisy({50, 260}, QImage::Format_Grayscale8, false, 5)},
        {"64-bit", noisy({20, 130}, QImage::Format_RGBA64_Premultiplied, false, 6)},
        {"colour table, colour space, pixel ratio, dots per metre, offset and texts", withEveryProperty()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ImagePacking::packs(c.image.format()));
        const std::optional<ImagePacking::Packed> packed = ImagePacking::pack(c.image);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(packed);
        EXPECT_EQ(difference(ImagePacking::unpack(*packed), c.image), "");
    }
    // Pixels of less than a byte are not packed.
    for (QImage::Format format : {QImage::Format_Mono, QImage::Format_MonoLSB}) {
        EXPECT_FALSE(ImagePacking::packs(format));
        EXPECT_FALSE(ImagePacking::pack(QImage(16, 16, format)));
    }
    EXPECT_FALSE(ImagePacking::pack(QImage()));
}

TEST(ImagePacking, AFailedCompressionPacksNothing)
{
    const QImage image = noisy({200, 700}, QImage::Format_RGBA8888_Premultiplied, true, 3); // 3 bands
    // A compression that fails at its call `failing` (0 for every call), by giving no bytes or by throwing.
    const auto failingAt = [](int failing, bool throws) -> ImagePacking::Compressor {
        // The count sits behind a shared pointer because std::function copies the lambda: the
        // copies then share one count, which can also change although the lambda's call operator
        // is const.
        return [failing, throws, calls = std::make_shared<int>(0)](const QByteArray &bytes) {
            // For 0 the test succeeds before the count is touched, so each call fails.
            if (failing == 0 || ++*calls == failing) {
                if (throws)
                    throw std::bad_alloc();
                return QByteArray();
            }
            return zlib(bytes);
        };
    };
    struct Case {
        const char *what;
        int failing;
        bool throws;
    };
    const Case cases[] = {
        {"no bytes for the last band", 3, false},
        {"no bytes for any band", 0, false},
        {"out of memory in the second band", 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // In the second-band case only call 2 throws, so compressing that band again would
        // succeed. Getting nothing back shows that a compressor's exception is not handled like a
        // runner's, which would have the work redone.
        EXPECT_FALSE(ImagePacking::pack(image, inOrder, failingAt(c.failing, c.throws)));
    }
    ASSERT_TRUE(ImagePacking::pack(image, inOrder, failingAt(4, true))); // three bands: no fourth call
    // A damaged band unpacks to nothing.
    std::optional<ImagePacking::Packed> packed = ImagePacking::pack(image);
    ASSERT_TRUE(packed);
    // Cutting the end off one band must make the whole image null, not return the bands that are
    // still good.
    packed->bands[1].chop(10);
    EXPECT_TRUE(ImagePacking::unpack(*packed).isNull());
}

TEST(ImagePacking, WhenThePoolCannotRunTheBandsTheCallingThreadDoes)
{
    const QImage image = noisy({300, 600}, QImage::Format_RGBA8888_Premultiplied, true, 4); // 3 bands
    struct Case {
        const char *what;
        ImagePacking::Runner run;
    };
    const Case cases[] = {
        {"no thread can be made",
         [](int, const std::function<void(int)> &) {
             // This is the error std::thread raises when the system can't start another thread.
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
        {"out of memory after some bands",
         [](int count, const std::function<void(int)> &body) {
             // With three bands, 3 / 2 = 1 is done before the exception, so the calling thread
             // takes over work that is partly finished.
             for (int i = 0; i < count / 2; ++i)
                 body(i);
             throw std::bad_alloc();
         }},
    };
    const auto here = std::this_thread::get_id();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        const auto compress = [&](const QByteArray &bytes) {
            // The lock keeps the set sound should the compressor be called from several threads,
            // which is the very thing the test must be able to detect.
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            return zlib(bytes);
        };
        const std::optional<ImagePacking::Packed> packed = ImagePacking::pack(image, c.run, compress);
        ASSERT_TRUE(packed);
        // Equality also rules out an empty set, so the compressor did run, and on this thread
        // alone.
        EXPECT_EQ(threads, std::set<std::thread::id>{here});
        // Unpacking gets the same failing runner, so it has to fall back in the same way.
        EXPECT_EQ(difference(ImagePacking::unpack(*packed, c.run), image), "");
    }
}
