// The rendered pixels, bit for bit, against checksums recorded with the single-pass renderer that came before the
// band-parallel passes: any optimisation of the passes must give exactly the same images.
//
// The real subject, fixtures/astronaut-lifted.png, is scikit-image's astronaut.png (python3-skimage) lifted
// by the bundled model (SubjectExtractionService, merged, uncropped) and saved as straight RGBA: a real soft
// matte with hair, a subject touching two borders and detail inside.
//
// Every input is made here in integers (premultiplied, scaled), never by a library's conversion or scaling,
// whose SIMD code may round otherwise on another processor: the checksums hold on any machine.
//
// TINDRAL_PRINT_GOLDEN=1 prints the table of the present code instead of checking it (only ever to extend the
// table with new cases: the recorded values are what the code must keep giving).
#include "ImagingTestSupport.h"
#include "Services/ExtractRenderer.h"
#include "SyntheticSubject.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace imaging_test;

namespace {

// The fixture's straight pixels as read from the PNG, with no conversion.
QImage straightSubject()
{
    const QImage image(QStringLiteral(TINDRAL_IMAGING_FIXTURES "/astronaut-lifted.png"));
    return image.format() == QImage::Format_ARGB32 ? image : QImage();
}

// c x a / 255 with Qt's own rounding (one below the nearest for a few pairs), so the inputs are those the
// checksums were recorded from.
uchar premultiplied(unsigned c, unsigned a)
{
    const unsigned t = c * a;
    return uchar((t + (t >> 8) + 0x80) >> 8);
}

QImage premultiply(const QImage &straight)
{
    QImage out = blank(straight.width(), straight.height());
    for (int y = 0; y < straight.height(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            const unsigned a = qAlpha(s[x]);
            setPixel(out, x, y, premultiplied(qRed(s[x]), a), premultiplied(qGreen(s[x]), a),
                     premultiplied(qBlue(s[x]), a), int(a));
        }
    }
    return out;
}

QImage realSubject()
{
    return premultiply(straightSubject());
}

// Bilinear taps from n source samples to m: the left sample and the weight of the right one out of 256, the
// sample centres aligned and the edges repeated. The weights and the rounding of cv::INTER_LINEAR_EXACT, in
// integers of our own.
std::vector<std::pair<int, int>> bilinearTaps(int n, int m)
{
    std::vector<std::pair<int, int>> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        // The source position ((2i + 1) n - m) / 2m, as a whole part and a remainder out of 2m.
        const long long p = (2LL * i + 1) * n - m;
        const long long whole = p >= 0 ? p / (2LL * m) : -1;
        if (whole < 0 || whole >= n - 1) {
            taps[size_t(i)] = {whole < 0 ? 0 : n - 1, 0};
            continue;
        }
        // The remainder out of 256, to nearest, a tie to even.
        const long long scaled = (p - whole * 2 * m) * 256, q = scaled / (2LL * m), r = scaled % (2LL * m);
        taps[size_t(i)] = {int(whole), int(q + (r > m || (r == m && q % 2)))};
    }
    return taps;
}

QImage scaledBilinear(const QImage &src, int w, int h)
{
    const auto tx = bilinearTaps(src.width(), w), ty = bilinearTaps(src.height(), h);
    QImage out = blank(w, h);
    std::vector<unsigned> row0(size_t(w) * 4), row1(size_t(w) * 4);
    auto horizontal = [&](int y, std::vector<unsigned> &row) {
        const uchar *s = src.constScanLine(y);
        const int last = src.width() - 1;
        for (int x = 0; x < w; ++x) {
            const auto [x0, wx] = tx[size_t(x)];
            for (int c = 0; c < 4; ++c)
                row[size_t(4 * x + c)] =
                    s[4 * x0 + c] * unsigned(256 - wx) + s[4 * std::min(x0 + 1, last) + c] * unsigned(wx);
        }
    };
    for (int y = 0; y < h; ++y) {
        const auto [y0, wy] = ty[size_t(y)];
        horizontal(y0, row0);
        horizontal(std::min(y0 + 1, src.height() - 1), row1);
        uchar *d = out.scanLine(y);
        for (int i = 0; i < 4 * w; ++i)
            d[i] = uchar((row0[size_t(i)] * unsigned(256 - wy) + row1[size_t(i)] * unsigned(wy) + 32768) >> 16);
    }
    return out;
}

// The real subject at preview size: scaled to 1080 x 1080 and placed in a 1920 x 1080 frame, where it touches
// the bottom border.
QImage realSubjectInAFrame()
{
    const QImage scaled = scaledBilinear(realSubject(), 1080, 1080);
    QImage frame = blank(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        std::memcpy(frame.scanLine(y) + 4 * 420, scaled.constScanLine(y), 1080 * 4);
    return frame;
}

// Size, format and the visible bytes of every row.
std::string checksum(const QImage &image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const int header[3] = {image.width(), image.height(), int(image.format())};
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(header), sizeof header));
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 4));
    return hash.result().toHex().left(16).toStdString();
}

struct Settings {
    const char *name;
    double shrink, feather;
    bool outline;
    double width;
    Rgba colour;
};

// The bench's settings first; then each step alone, fractional radii, a half-transparent outline colour, and
// radii that take the long-window morphology path.
const Settings settings[] = {
    {"s2f2o6", 2, 2, true, 6, {1, 1, 1, 1}},   {"plain", 0, 0, false, 6, {1, 1, 1, 1}},
    {"s2", 2, 0, false, 6, {1, 1, 1, 1}},      {"f3.3", 0, 3.3, false, 6, {1, 1, 1, 1}},
    {"o6", 0, 0, true, 6, {1, 0, 0, 1}},       {"s1.5o3.5half", 1.5, 0, true, 3.5, {1, 0.25, 0, 0.5}},
    {"s0.5o0", 0.5, 0, true, 0, {0, 1, 0, 1}}, {"s20f0.7o20", 20, 0.7, true, 20, {0, 0, 1, 1}},
};

QImage render(const QImage &in, FilterStyle style, const Settings &s)
{
    static const ExtractRenderer renderer(std::make_shared<ImageFilterService>(),
                                          std::make_shared<EdgeProcessingService>());
    EdgeParams p;
    p.shrink = s.shrink;
    p.feather = s.feather;
    p.outline = s.outline;
    p.outlineWidth = s.width;
    p.r = s.colour.r;
    p.g = s.colour.g;
    p.b = s.colour.b;
    p.a = s.colour.a;
    return renderer.render(in, style, p);
}

// Recorded with the renderer before the speed-up (commit "Imaging: checksums of today's renders"). The synthetic
// subject's texture has been made in integers since; its four were rendered again by that same renderer, built
// from that commit, and are the values the present one gives too.
const std::map<std::string, std::string> golden = {
    {"astronaut/s2f2o6/none", "661d38b8c4f6f82a"},
    {"astronaut/s2f2o6/sketch", "2cde55604a335918"},
    {"astronaut/s2f2o6/comic", "6a853e869c27f179"},
    {"astronaut/s2f2o6/poster", "aacacc7d16b29004"},
    {"astronaut/plain/none", "d4cfd7242b4841f5"},
    {"astronaut/plain/sketch", "86c77c4cc16159c1"},
    {"astronaut/plain/comic", "35e0666994c19931"},
    {"astronaut/plain/poster", "205efb208d9fa576"},
    {"astronaut/s2/none", "128c11df21310304"},
    {"astronaut/s2/sketch", "f73292360a93b4f3"},
    {"astronaut/s2/comic", "2b5446f33c35cc5f"},
    {"astronaut/s2/poster", "e95a7ea283479b88"},
    {"astronaut/f3.3/none", "bd274d2058f511fe"},
    {"astronaut/f3.3/sketch", "a02baf014ac16f2b"},
    {"astronaut/f3.3/comic", "78a202c79cd04f14"},
    {"astronaut/f3.3/poster", "978883b16174a189"},
    {"astronaut/o6/none", "fd3b234597144b18"},
    {"astronaut/o6/sketch", "a9dde6a07c345d1c"},
    {"astronaut/o6/comic", "5e1a37e6dd9276a7"},
    {"astronaut/o6/poster", "8b99a36f24207c36"},
    {"astronaut/s1.5o3.5half/none", "b2856acf4813b7ea"},
    {"astronaut/s1.5o3.5half/sketch", "e2f832e9f15ab913"},
    {"astronaut/s1.5o3.5half/comic", "dc20b8566a5ef252"},
    {"astronaut/s1.5o3.5half/poster", "4e16da787e1bd8d6"},
    {"astronaut/s0.5o0/none", "0dc8916876869d53"},
    {"astronaut/s0.5o0/sketch", "cc685f0beccc7151"},
    {"astronaut/s0.5o0/comic", "f01d5a37d33e7b66"},
    {"astronaut/s0.5o0/poster", "6282139f3d56e0e1"},
    {"astronaut/s20f0.7o20/none", "16cd1e4651d19583"},
    {"astronaut/s20f0.7o20/sketch", "6e538ced8c37498b"},
    {"astronaut/s20f0.7o20/comic", "e88446d05d3342cb"},
    {"astronaut/s20f0.7o20/poster", "7b49d3f089534c81"},
    {"astronaut-1080p/s2f2o6/none", "fdff05922f3e56c3"},
    {"astronaut-1080p/s2f2o6/sketch", "148010a507628c5a"},
    {"astronaut-1080p/s2f2o6/comic", "7c68733ae5cb8935"},
    {"astronaut-1080p/s2f2o6/poster", "bdb1be9d6222e710"},
    {"astronaut-1080p/f3.3/none", "9ff2ab79afe035ea"},
    {"astronaut-1080p/f3.3/sketch", "101fee3dbef57b5f"},
    {"astronaut-1080p/f3.3/comic", "60801d00a48bc409"},
    {"astronaut-1080p/f3.3/poster", "ee026580bcc8b164"},
    {"astronaut-1080p/s1.5o3.5half/none", "1dad45dbe8ee73bd"},
    {"astronaut-1080p/s1.5o3.5half/sketch", "43300ce7fe287764"},
    {"astronaut-1080p/s1.5o3.5half/comic", "8c3ff440beae31c8"},
    {"astronaut-1080p/s1.5o3.5half/poster", "c36cbcfba53a7300"},
    {"synthetic-1080p/s2f2o6/none", "ecdd8de33c2d43ca"},
    {"synthetic-1080p/s2f2o6/sketch", "bdea1227936b6b82"},
    {"synthetic-1080p/s2f2o6/comic", "6b82eda6993836c1"},
    {"synthetic-1080p/s2f2o6/poster", "a0ceb8aacea99d85"},
    {"random-1x1/s2f2o6/none", "ee060e216c4569bc"},
    {"random-1x1/s2f2o6/sketch", "ee060e216c4569bc"},
    {"random-1x1/s2f2o6/comic", "ee060e216c4569bc"},
    {"random-1x1/s2f2o6/poster", "ee060e216c4569bc"},
    {"random-1x1/f3.3/none", "6e236eabf64710e1"},
    {"random-1x1/f3.3/sketch", "2e34d712410d4727"},
    {"random-1x1/f3.3/comic", "6e236eabf64710e1"},
    {"random-1x1/f3.3/poster", "6e236eabf64710e1"},
    {"random-1x1/s1.5o3.5half/none", "c4ef11a6916848c8"},
    {"random-1x1/s1.5o3.5half/sketch", "c4ef11a6916848c8"},
    {"random-1x1/s1.5o3.5half/comic", "c4ef11a6916848c8"},
    {"random-1x1/s1.5o3.5half/poster", "c4ef11a6916848c8"},
    {"random-2x3/s2f2o6/none", "7ae30ea94ff53c76"},
    {"random-2x3/s2f2o6/sketch", "7ae30ea94ff53c76"},
    {"random-2x3/s2f2o6/comic", "7ae30ea94ff53c76"},
    {"random-2x3/s2f2o6/poster", "7ae30ea94ff53c76"},
    {"random-2x3/f3.3/none", "17ced13acd71199f"},
    {"random-2x3/f3.3/sketch", "9035c687ffbd0f9f"},
    {"random-2x3/f3.3/comic", "5da76c8514aff80b"},
    {"random-2x3/f3.3/poster", "d17d1bfebaff025b"},
    {"random-2x3/s1.5o3.5half/none", "78879c2a04ebc178"},
    {"random-2x3/s1.5o3.5half/sketch", "78879c2a04ebc178"},
    {"random-2x3/s1.5o3.5half/comic", "78879c2a04ebc178"},
    {"random-2x3/s1.5o3.5half/poster", "78879c2a04ebc178"},
    {"random-17x5/s2f2o6/none", "c91a3c7417d3bbcd"},
    {"random-17x5/s2f2o6/sketch", "c91a3c7417d3bbcd"},
    {"random-17x5/s2f2o6/comic", "c91a3c7417d3bbcd"},
    {"random-17x5/s2f2o6/poster", "c91a3c7417d3bbcd"},
    {"random-17x5/f3.3/none", "7b1b7c01b9742369"},
    {"random-17x5/f3.3/sketch", "a2ad3573e46893f6"},
    {"random-17x5/f3.3/comic", "ca7cd97454ae9a7b"},
    {"random-17x5/f3.3/poster", "e38238352294de71"},
    {"random-17x5/s1.5o3.5half/none", "33a65e0ded46f95f"},
    {"random-17x5/s1.5o3.5half/sketch", "50e3343a09bfb405"},
    {"random-17x5/s1.5o3.5half/comic", "c242e5dc1fcc5e5b"},
    {"random-17x5/s1.5o3.5half/poster", "ef10ed36df7ea5ca"},
    {"random-5x64/s2f2o6/none", "c3936e053405a272"},
    {"random-5x64/s2f2o6/sketch", "c3936e053405a272"},
    {"random-5x64/s2f2o6/comic", "c3936e053405a272"},
    {"random-5x64/s2f2o6/poster", "c3936e053405a272"},
    {"random-5x64/f3.3/none", "a0d82d7e43c63c36"},
    {"random-5x64/f3.3/sketch", "1122d55050c81ce6"},
    {"random-5x64/f3.3/comic", "861e461eb742013c"},
    {"random-5x64/f3.3/poster", "02d39e659fff5790"},
    {"random-5x64/s1.5o3.5half/none", "6eae9288de6fc234"},
    {"random-5x64/s1.5o3.5half/sketch", "8a81467e41c79846"},
    {"random-5x64/s1.5o3.5half/comic", "e615a708f0c14319"},
    {"random-5x64/s1.5o3.5half/poster", "639df168c05c52ab"},
    {"random-33x17/s2f2o6/none", "f9285ad589cba57d"},
    {"random-33x17/s2f2o6/sketch", "f9285ad589cba57d"},
    {"random-33x17/s2f2o6/comic", "f9285ad589cba57d"},
    {"random-33x17/s2f2o6/poster", "f9285ad589cba57d"},
    {"random-33x17/f3.3/none", "b637a66810b73d52"},
    {"random-33x17/f3.3/sketch", "a8ea9a7987bfb9a1"},
    {"random-33x17/f3.3/comic", "c41cdbc8f04d3d7b"},
    {"random-33x17/f3.3/poster", "9c12af24aae469c8"},
    {"random-33x17/s1.5o3.5half/none", "d4855cffca22eb7b"},
    {"random-33x17/s1.5o3.5half/sketch", "c3763769e22be12c"},
    {"random-33x17/s1.5o3.5half/comic", "76c401e47223eaf5"},
    {"random-33x17/s1.5o3.5half/poster", "7f96655736f5b691"},
    {"random-130x90/s2f2o6/none", "bab3719a0b139315"},
    {"random-130x90/s2f2o6/sketch", "2e4e5b698c2910f3"},
    {"random-130x90/s2f2o6/comic", "2f563d065cfc19fd"},
    {"random-130x90/s2f2o6/poster", "bab3719a0b139315"},
    {"random-130x90/f3.3/none", "3d46949cecb84683"},
    {"random-130x90/f3.3/sketch", "e86755cf35336eea"},
    {"random-130x90/f3.3/comic", "b71a92e2d3120622"},
    {"random-130x90/f3.3/poster", "068ce7a7e631bc86"},
    {"random-130x90/s1.5o3.5half/none", "eecdae007a501a02"},
    {"random-130x90/s1.5o3.5half/sketch", "6c9fb66e4f086272"},
    {"random-130x90/s1.5o3.5half/comic", "a8b9ed6111e54f71"},
    {"random-130x90/s1.5o3.5half/poster", "55eb8ad0f5be9a52"},
    {"disc-64x48/s2f2o6/none", "e60c8892c63fd548"},
    {"disc-64x48/s2f2o6/sketch", "6e6702fc0514c6bd"},
    {"disc-64x48/s2f2o6/comic", "64657bcf38693628"},
    {"disc-64x48/s2f2o6/poster", "571394010e55b553"},
    {"disc-64x48/plain/none", "c0a7ce119783eb96"},
    {"disc-64x48/plain/sketch", "ac6db8cd1b0720af"},
    {"disc-64x48/plain/comic", "8f8d3539a4bc28b7"},
    {"disc-64x48/plain/poster", "463a47ff45205045"},
    {"disc-64x48/s2/none", "687fe8247f308009"},
    {"disc-64x48/s2/sketch", "866cf812a493e37f"},
    {"disc-64x48/s2/comic", "5110497c749efcb3"},
    {"disc-64x48/s2/poster", "6744d425412460ea"},
    {"disc-64x48/f3.3/none", "88a43e61da15d564"},
    {"disc-64x48/f3.3/sketch", "efd19c7a9a5e80b6"},
    {"disc-64x48/f3.3/comic", "158d4a2e77f13ee9"},
    {"disc-64x48/f3.3/poster", "6c8020895c0a44a3"},
    {"disc-64x48/o6/none", "40cf6f4d09866ea8"},
    {"disc-64x48/o6/sketch", "6c0428437614f1e2"},
    {"disc-64x48/o6/comic", "90b889afb21989ec"},
    {"disc-64x48/o6/poster", "76d7c070d97f3d07"},
    {"disc-64x48/s1.5o3.5half/none", "c92ce522b9739054"},
    {"disc-64x48/s1.5o3.5half/sketch", "215c848a8c2836ab"},
    {"disc-64x48/s1.5o3.5half/comic", "e70dbc0f3847d84c"},
    {"disc-64x48/s1.5o3.5half/poster", "af87ec9bd4f997ef"},
    {"disc-64x48/s0.5o0/none", "7c0a2be2c8d07a52"},
    {"disc-64x48/s0.5o0/sketch", "7b434780ff092cdc"},
    {"disc-64x48/s0.5o0/comic", "d24b3196b930628a"},
    {"disc-64x48/s0.5o0/poster", "dd51cb52af66d800"},
    {"disc-64x48/s20f0.7o20/none", "96f94ee96eaa4cc7"},
    {"disc-64x48/s20f0.7o20/sketch", "96f94ee96eaa4cc7"},
    {"disc-64x48/s20f0.7o20/comic", "96f94ee96eaa4cc7"},
    {"disc-64x48/s20f0.7o20/poster", "96f94ee96eaa4cc7"},
};

class Checker {
public:
    ~Checker()
    {
        if (printing)
            std::printf("\n");
    }
    void check(const std::string &name, const QImage &image)
    {
        const std::string sum = checksum(image);
        if (printing) {
            std::printf("    {\"%s\", \"%s\"},\n", name.c_str(), sum.c_str());
            return;
        }
        const auto it = golden.find(name);
        ASSERT_NE(it, golden.end()) << "no recorded checksum for " << name;
        EXPECT_EQ(sum, it->second) << name << " differs from the recorded render";
    }
    const bool printing = !qEnvironmentVariableIsEmpty("TINDRAL_PRINT_GOLDEN");
};

void checkAll(Checker &checker, const std::string &subject, const QImage &in,
              std::initializer_list<const char *> only = {})
{
    for (const Settings &s : settings) {
        if (only.size() && std::find_if(only.begin(), only.end(),
                                        [&](const char *n) { return std::string(n) == s.name; }) == only.end())
            continue;
        for (FilterStyle style : FilterStyles::allCases)
            checker.check(subject + "/" + s.name + "/" + FilterStyles::rawValue(style).toStdString(),
                          render(in, style, s));
    }
}

} // namespace

TEST(RenderExactness, RealLiftedSubject)
{
    const QImage in = realSubject();
    ASSERT_EQ(in.size(), QSize(512, 512)) << "fixture missing";
    Checker checker;
    checkAll(checker, "astronaut", in);
}

TEST(RenderExactness, RealLiftedSubjectAtPreviewSize)
{
    Checker checker;
    checkAll(checker, "astronaut-1080p", realSubjectInAFrame(), {"s2f2o6", "s1.5o3.5half", "f3.3"});
}

TEST(RenderExactness, BenchmarkSubject)
{
    Checker checker;
    checkAll(checker, "synthetic-1080p", SyntheticSubject::make(1920, 1080), {"s2f2o6"});
}

// Tiny, thin and odd sizes, random alpha: the borders of every pass.
TEST(RenderExactness, SmallAndOddImages)
{
    Checker checker;
    const QSize sizes[] = {{1, 1}, {2, 3}, {17, 5}, {5, 64}, {33, 17}, {130, 90}};
    unsigned seed = 7;
    for (const QSize &size : sizes) {
        const std::string name = "random-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
        checkAll(checker, name, randomImage(size.width(), size.height(), seed++), {"s2f2o6", "s1.5o3.5half", "f3.3"});
    }
    checkAll(checker, "disc-64x48", softDisc(64, 48, 18));
}

// An input in another format is converted first, as before: the same pixels as from the premultiplied input,
// and the very image when there is nothing to do.
TEST(RenderExactness, OtherFormats)
{
    const QImage straight = straightSubject();
    ASSERT_EQ(straight.size(), QSize(512, 512)) << "fixture missing or not read as ARGB32";
    const QImage premultipliedInput = premultiply(straight);
    for (const Settings &s : settings) {
        const std::string setting = s.name;
        if (setting != "s2f2o6" && setting != "plain")
            continue;
        for (FilterStyle style : FilterStyles::allCases) {
            const std::string name = setting + "/" + FilterStyles::rawValue(style).toStdString();
            const QImage out = render(straight, style, s);
            if (setting == "plain" && style == FilterStyle::none)
                EXPECT_TRUE(sameImage(out, straight)) << name;
            else
                EXPECT_EQ(checksum(out), checksum(render(premultipliedInput, style, s))) << name;
        }
    }
}
