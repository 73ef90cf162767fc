// Subject lifting with the real model on both engines (ONNX Runtime, and OpenCV DNN, the fallback), on real
// photographs pasted with a known mask onto another photograph. Without the model (or, for its engine, without
// ONNX Runtime) these tests are skipped, except under CI (environment variable CI set), where they fail.

#include "fixtures/FakeSegmenter.h"
#include "Platform/Vision/DnnSegmenter.h"
#include "Services/SubjectExtractionService.h"
#include "vision/ThinPartsScene.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <future>
#include <map>

namespace {

// Builds stills whose subject mask is known, runs the segmenter on them and scores the labels
// against that mask. The parameterised tests get their network from modelOrSkip, which keeps one
// per engine for the life of the process, so tests share it. Where the service is checked on masks
// already computed, FakeSegmenter replays them and the network does not run again. The closing
// ModelFile tests need no model: they cover the path lookup and the error for a missing file.
const std::string photos = "/usr/lib/python3/dist-packages/skimage/data/";

// The model on `engine` (one per engine and test process), or null after skipping (or failing under CI) when the
// model or the engine is not installed.
std::shared_ptr<DnnSegmenter> modelOrSkip(Engine engine)
{
    // An empty CI variable counts as unset.
    const bool ci = !qEnvironmentVariableIsEmpty("CI");
    const QString path = SegmentationModel::locate();
    if (path.isEmpty()) {
        if (ci)
            ADD_FAILURE() << "segmentation model missing: run scripts/prepare-model.sh";
        return nullptr;
    }
    static std::mutex mutex;
    static std::map<Engine, std::shared_ptr<DnnSegmenter>> loaded;
    // Held during loading too, so two callers asking for the same engine cannot both load it.
    std::lock_guard lock(mutex);
    // The first lookup inserts a null pointer; a failed load leaves it null, so the next call
    // tries again.
    auto &model = loaded[engine];
    if (!model) {
        try {
            model = std::make_shared<DnnSegmenter>(path, EngineOptions{engine});
        } catch (const PlatformError &e) {
            // Only a missing ONNX Runtime outside CI is tolerated. ADD_FAILURE does not leave the
            // function, so null is still returned and the caller stops there.
            if (engine != Engine::onnxRuntime || ci)
                ADD_FAILURE() << e.description().toStdString();
            return nullptr;
        }
    }
    return model;
}

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body.
// A failure already recorded by modelOrSkip still makes the test fail despite the skip.
#define MODEL_OR_SKIP(name)                                                                                            \
    auto name = modelOrSkip(GetParam());                                                                               \
    if (!name)                                                                                                         \
    GTEST_SKIP() << "segmentation model or engine not installed (scripts/setup.sh)"

cv::Mat readPhoto(const std::string &name, int flags = cv::IMREAD_COLOR)
{
    cv::Mat m = cv::imread(photos + name, flags);
    // imread reports a missing file as an empty matrix, not as an exception; throwing here names
    // the file.
    if (m.empty())
        throw std::runtime_error("missing sample photograph " + photos + name + " (package python3-skimage)");
    return m;
}

// `src` scaled to cover `size`, centred.
cv::Mat cover(const cv::Mat &src, cv::Size size)
{
    // The larger ratio leaves no gap: a 400x300 photograph covering 800x500 has ratios 2 and 1.67,
    // becomes 800x600, and loses 50 rows at the top and at the bottom.
    const double k = std::max(double(size.width) / src.cols, double(size.height) / src.rows);
    cv::Mat scaled;
    cv::resize(src, scaled, cv::Size(), k, k, k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled(cv::Rect((scaled.cols - size.width) / 2, (scaled.rows - size.height) / 2, size.width, size.height))
        .clone();
}

// The horse silhouette (thin legs, tail, ears) scaled into `box` of a mask of `canvas` size.
cv::Mat horseMask(cv::Size canvas, cv::Rect box)
{
    // The silhouette is dark on light, so the comparison gives 255 on the horse and 0 around it.
    const cv::Mat horse = readPhoto("horse.png", cv::IMREAD_GRAYSCALE) < 128;
    cv::Mat mask = cv::Mat::zeros(canvas, CV_8UC1), scaled;
    // Nearest neighbour keeps the mask strictly 0 or 255; interpolated greys would count as inside
    // when the mask is used for copying.
    cv::resize(horse, scaled, box.size(), 0, 0, cv::INTER_NEAREST);
    scaled.copyTo(mask(box));
    return mask;
}

struct Composite {
    QImage still;
    cv::Mat known; // CV_8UC1, 255 where the pasted subject is
};

// The photograph `subject` shown through `mask` over the grey photograph `background`.
Composite paste(const std::vector<std::pair<std::string, cv::Mat>> &subjects, const std::string &background,
                cv::Size canvas)
{
    // Read in colour mode, a grey file still has three channels, as the copy of a colour subject
    // into it requires.
    cv::Mat bgr = cover(readPhoto(background), canvas);
    Composite c;
    c.known = cv::Mat::zeros(canvas, CV_8UC1);
    for (const auto &[name, mask] : subjects) {
        // The photograph is scaled to the mask's bounding box, not to the canvas, so the subject's
        // shape is filled from the whole centre of the picture.
        const cv::Rect box = cv::boundingRect(mask);
        cover(readPhoto(name), box.size()).copyTo(bgr(box), mask(box));
        c.known |= mask;
    }
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    // This QImage only borrows the pixels of `rgba`; converting to another format makes the copy
    // that outlives this function. Alpha is 255 throughout, so premultiplying changes no colour.
    c.still = QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888)
                  .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    return c;
}

double iou(const cv::Mat &a, const cv::Mat &b)
{
    // Counted into doubles so that the division keeps its fraction: 90 shared pixels out of 100
    // covered give 0.9. Two empty masks score 0, not 1, so finding nothing cannot pass as a match.
    const double both = cv::countNonZero(a & b), either = cv::countNonZero(a | b);
    return either > 0 ? both / either : 0.0;
}

class RealModel : public testing::TestWithParam<Engine> {};

} // namespace

// The engine's name in test messages (the default prints its bytes).
void PrintTo(Engine engine, std::ostream *out)
{
    *out << engineName(engine).toStdString();
}

namespace {

cv::Mat alphaOf(const QImage &image)
{
    // A view using the image's own row stride, since rows may be padded. It is only read, and
    // extractChannel copies, so the result does not depend on the image staying alive.
    const cv::Mat view(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                       image.bytesPerLine());
    cv::Mat alpha;
    cv::extractChannel(view, alpha, 3);
    return alpha;
}

} // namespace

TEST_P(RealModel, PastedPhotographsAreLiftedAlongTheirKnownOutline)
{
    MODEL_OR_SKIP(model);
    const cv::Size canvas(800, 600);
    const cv::Rect box(150, 100, 500, 410);
    struct Case {
        std::string subject, background;
    };
    const std::vector<Case> cases = {{"astronaut.png", "grass.png"}, {"coffee.png", "gravel.png"}};
    std::vector<Composite> composites;
    for (const Case &c : cases)
        composites.push_back(paste({{c.subject, horseMask(canvas, box)}}, c.background, canvas));

    // Both at once from two threads: the calls queue on the one network.
    std::vector<std::future<InstanceMasks>> running;
    // The tasks hold references to the composites, so that vector must not change until every
    // future has been read.
    for (const Composite &c : composites)
        running.push_back(std::async(std::launch::async, [&model, &c] { return model->segment(c.still); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].subject + " on " + cases[i].background);
        // An exception thrown in the other thread comes out here.
        const InstanceMasks masks = running[i].get();
        ASSERT_EQ(masks.labels.size(), canvas);
        EXPECT_EQ(masks.instances(), std::vector<int>{1}); // legs, tail and ears are not separate subjects
        const double overlap = iou(masks.labels > 0, composites[i].known);
        RecordProperty("iou_" + cases[i].subject, std::to_string(overlap));
        EXPECT_GE(overlap, 0.97);

        // The lifted image shows the subject and nothing of the background: no halo around it.
        auto replay = FakeSegmenter::labels(masks.labels);
        replay->setAlpha(masks.alpha);
        const QImage lifted =
            SubjectExtractionService(replay).extract(composites[i].still, ExportMode::merged, false)[0];
        // Cropping was switched off in the call above, so this matrix has the canvas size and can
        // be combined with the known mask.
        const cv::Mat alpha = alphaOf(lifted);
        cv::Mat nearOutline;
        // A 7x7 ellipse grows the mask by 3 pixels; that is how far from the outline any visible
        // pixel may lie.
        cv::dilate(composites[i].known, nearOutline, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
        // The inverted mask is 255 outside the subject, so the bitwise AND keeps the alpha values
        // there unchanged and the sum weighs faint pixels less than opaque ones.
        const double outside = cv::sum(alpha & ~composites[i].known)[0];
        // Should nothing be lifted, 0 / 0 gives NaN, which is not less than 0.01, so the check
        // still fails.
        const double total = cv::sum(alpha)[0];
        EXPECT_LT(outside / total, 0.01) << "alpha mass outside the subject";
        EXPECT_EQ(cv::countNonZero(alpha & ~nearOutline), 0) << "visible pixels away from the subject";
    }
}

TEST_P(RealModel, TwoSubjectsApartAreTwoInstancesFromLeftToRight)
{
    MODEL_OR_SKIP(model);
    const cv::Size canvas(960, 540);
    cv::Mat left = cv::Mat::zeros(canvas, CV_8UC1), right = cv::Mat::zeros(canvas, CV_8UC1);
    // The left ellipse spans x from 60 to 400 and the right one from 530 to 910, leaving 130
    // columns of background between them.
    cv::ellipse(left, cv::Point(230, 290), cv::Size(170, 200), 0, 0, 360, 255, cv::FILLED);
    cv::ellipse(right, cv::Point(720, 250), cv::Size(190, 150), 0, 0, 360, 255, cv::FILLED);
    const Composite c = paste({{"astronaut.png", left}, {"coffee.png", right}}, "grass.png", canvas);

    const InstanceMasks masks = model->segment(c.still);
    ASSERT_EQ(masks.instances(), (std::vector<int>{1, 2}));
    EXPECT_GE(iou(masks.labels == 1, left), 0.95);
    EXPECT_GE(iou(masks.labels == 2, right), 0.95);

    // The service on these masks: two cut-out images in that order, and one holding both.
    auto replay = FakeSegmenter::labels(masks.labels);
    replay->setAlpha(masks.alpha);
    SubjectExtractionService service(replay);
    const std::vector<QImage> each = service.extract(c.still, ExportMode::perSubject, true);
    ASSERT_EQ(each.size(), 2u);
    // Cropping was requested above, so each image must have exactly the size of its label's
    // bounding box.
    const cv::Rect leftBox = cv::boundingRect(masks.labels == 1), rightBox = cv::boundingRect(masks.labels == 2);
    EXPECT_EQ(each[0].size(), QSize(leftBox.width, leftBox.height));
    EXPECT_EQ(each[1].size(), QSize(rightBox.width, rightBox.height));
    EXPECT_EQ(service.extract(c.still, ExportMode::merged, false).size(), 1u);
}

TEST_P(RealModel, PlainOrNoiseStillHasNoSubject)
{
    MODEL_OR_SKIP(model);
    QImage plain(640, 480, QImage::Format_RGBA8888_Premultiplied);
    plain.fill(QColor(128, 128, 128));
    QImage noise(640, 480, QImage::Format_RGBA8888_Premultiplied);
    {
        cv::Mat view(noise.height(), noise.width(), CV_8UC4, noise.bits(), noise.bytesPerLine());
        // A fixed seed gives the same noise on each run.
        cv::RNG rng(7);
        // The upper bound is exclusive, so bytes range from 0 to 255.
        rng.fill(view, cv::RNG::UNIFORM, 0, 256);
        // In a premultiplied format no colour may exceed its alpha; random alpha would break that,
        // so the noise is made opaque.
        view.forEach<cv::Vec4b>([](cv::Vec4b &p, const int *) { p[3] = 255; });
    }
    SubjectExtractionService service(model);
    for (const auto &[name, still] : {std::pair{"plain", plain}, std::pair{"noise", noise}}) {
        SCOPED_TRACE(name);
        try {
            // Must throw; the next line is reached only when a subject was returned.
            service.extract(still, ExportMode::merged, false);
            ADD_FAILURE() << "a subject was found";
        } catch (const AppError &e) {
            EXPECT_EQ(e.errorDescription(), QStringLiteral("Aucun sujet détecté dans cette image."));
        }
    }
}

TEST_P(RealModel, MissingOrUnreadableModelIsAFrenchError)
{
    // Without the runtime the constructor could fail for that reason instead of the bad path, and
    // the messages checked below would prove nothing.
    if (GetParam() == Engine::onnxRuntime && (!OnnxRuntime::compiledIn() || OnnxRuntime::locate().isEmpty())) {
        if (!qEnvironmentVariableIsEmpty("CI"))
            FAIL() << "ONNX Runtime missing: run scripts/setup.sh";
        GTEST_SKIP() << "ONNX Runtime not installed (scripts/setup.sh)";
    }
    const QString missing = QStringLiteral("/nonexistent/tindral/model.onnx");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath("garbage.onnx");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a model at all\n");
    }
    for (const QString &path : {missing, garbage}) {
        SCOPED_TRACE(path.toStdString());
        try {
            DnnSegmenter segmenter(path, EngineOptions{GetParam()});
            ADD_FAILURE() << "no error";
        } catch (const PlatformError &e) {
            // Either message is accepted for either path, but the path itself must appear in it.
            EXPECT_TRUE(e.description().contains(QStringLiteral("Modèle de segmentation introuvable")) ||
                        e.description().contains(QStringLiteral("Impossible de lire le modèle de segmentation")))
                << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(path));
        }
    }
}

TEST_P(RealModel, ThinPartsAreNoWorseAfterRefinementThanTheNetworkAlone)
{
    // The cameraman and his tripod (legs, centre column, spreaders, pan handle and the gaps between them) cut out
    // along a known mask and pasted over bricks: the refined mask is at least as good as the network's own
    // (its probability at the still's size above one half), around the thin parts and over the whole subject.
    MODEL_OR_SKIP(model);
    const ThinParts::Scene scene = ThinParts::scene();
    const cv::Mat pixels(scene.still.height(), scene.still.width(), CV_8UC4,
                         const_cast<uchar *>(scene.still.constBits()), scene.still.bytesPerLine());
    // The network runs once and both masks come from this one map, so any difference between them
    // is due to refinement alone.
    const cv::Mat probability = model->probability(DnnSegmenter::inputBlob(pixels));
    cv::Mat up;
    cv::resize(probability, up, pixels.size(), 0, 0, cv::INTER_LINEAR);
    // Strictly above one half.
    const cv::Mat raw = up > 0.5f;
    const InstanceMasks masks = DnnSegmenter::refine(probability, pixels);
    const cv::Mat refined = masks.labels > 0;
    EXPECT_EQ(masks.instances(), std::vector<int>{1}) << "the tripod is part of the cameraman";

    struct Measure {
        const char *name;
        double raw, refined;
    };
    const std::vector<Measure> measures = {
        {"IoU", ThinParts::iou(raw, scene.known), ThinParts::iou(refined, scene.known)},
        {"BF2", ThinParts::boundaryF(raw, scene.known), ThinParts::boundaryF(refined, scene.known)},
        {"thin IoU", ThinParts::iou(raw, scene.known, scene.thin), ThinParts::iou(refined, scene.known, scene.thin)},
        {"thin BF2", ThinParts::boundaryF(raw, scene.known, 2.0, scene.thin),
         ThinParts::boundaryF(refined, scene.known, 2.0, scene.thin)},
    };
    // There is no tolerance: a tie passes, and any loss through refinement fails.
    for (const Measure &m : measures) {
        SCOPED_TRACE(m.name);
        RecordProperty(std::string("raw ") + m.name, std::to_string(m.raw));
        RecordProperty(std::string("refined ") + m.name, std::to_string(m.refined));
        EXPECT_GE(m.refined, m.raw);
    }
    // The indices follow the order of the list above: 0 is IoU, 2 is thin IoU and 3 is thin BF2.
    // Reordering the list would move these limits to the wrong measures.
    EXPECT_GE(measures[0].refined, 0.96);
    EXPECT_GE(measures[2].refined, 0.74);
    EXPECT_GE(measures[3].refined, 0.70);
}

TEST(RealModelEngines, BothEnginesGiveTheSameMasks)
{
    auto model = modelOrSkip(Engine::onnxRuntime);
    auto other = modelOrSkip(Engine::openCv);
    if (!model || !other)
        GTEST_SKIP() << "segmentation model or an engine not installed (scripts/setup.sh)";
    const ThinParts::Scene scene = ThinParts::scene(cv::Size(960, 540));
    const cv::Mat pixels(scene.still.height(), scene.still.width(), CV_8UC4,
                         const_cast<uchar *>(scene.still.constBits()), scene.still.bytesPerLine());
    // Both engines get the same blob, so preparing the input cannot add to the difference.
    const cv::Mat blob = DnnSegmenter::inputBlob(pixels);
    const cv::Mat a = model->probability(blob), b = other->probability(blob);
    double largest = 0;
    cv::minMaxLoc(cv::abs(a - b), nullptr, &largest);
    // The limit applies to the worst single element, not to the average.
    EXPECT_LT(largest, 1e-4);
    const cv::Mat ma = DnnSegmenter::refine(a, pixels).labels, mb = DnnSegmenter::refine(b, pixels).labels;
    // Tiny probability differences can flip a pixel close to a decision limit, so a few may
    // differ. Label values are compared, so instances numbered differently would show up too.
    EXPECT_LE(cv::countNonZero(ma != mb), 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, RealModel, testing::Values(Engine::onnxRuntime, Engine::openCv),
                         [](const testing::TestParamInfo<Engine> &info) {
                             // Test names may hold only letters, digits and underscores, so these
                             // are spelled out here instead of taken from engineName.
                             return info.param == Engine::onnxRuntime ? std::string("OnnxRuntime")
                                                                      : std::string("OpenCv");
                         });

TEST(ModelFile, EnvironmentVariableIsTheOnlyCandidateWhenSet)
{
    // A null array means the variable was unset, while an empty one means it was set to nothing;
    // the restore below relies on that difference.
    const QByteArray before = qgetenv("TINDRAL_MODEL");
    qputenv("TINDRAL_MODEL", "/somewhere/model.onnx");
    const std::vector<QString> chosen = SegmentationModel::candidatePaths();
    qunsetenv("TINDRAL_MODEL");
    const std::vector<QString> usual = SegmentationModel::candidatePaths();
    // Restored before the checks, because a failing ASSERT_GE leaves the test at once and later
    // tests would see the changed environment.
    if (!before.isNull())
        qputenv("TINDRAL_MODEL", before);
    EXPECT_EQ(chosen, std::vector<QString>{"/somewhere/model.onnx"});
    ASSERT_GE(usual.size(), 2u);
    EXPECT_TRUE(usual.back().endsWith("/tindral/" + SegmentationModel::fileName()));
}

TEST(ModelFile, DefaultSegmenterReportsAMissingModelWithoutCrashing)
{
    // In a fresh process, so that no model is loaded yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells what happened: 0 for the expected message, 2 for another PlatformError,
    // 3 for any other exception, 4 for none. The environment change stays in the child process.
    EXPECT_EXIT(
        {
            qputenv("TINDRAL_MODEL", "/nonexistent/tindral/model.onnx");
            try {
                SubjectExtractionService().extract(QImage(8, 8, QImage::Format_RGBA8888_Premultiplied),
                                                   ExportMode::merged, false);
            } catch (const PlatformError &e) {
                std::exit(e.description().startsWith(QStringLiteral("Modèle de segmentation introuvable")) ? 0 : 2);
            } catch (...) {
                std::exit(3);
            }
            std::exit(4);
        },
        testing::ExitedWithCode(0), "");
}
