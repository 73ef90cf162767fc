// ONNX Runtime as the engine: where its library is looked for, the French errors of a missing or damaged copy
// (each in a fresh process, since a loaded library stays loaded), the fall back on OpenCV DNN, the tuning that
// benchmarks use, and a lifting that writes nothing outside our folders and opens no Internet socket.
#include "Platform/Vision/DnnSegmenter.h"
#include "Services/SubjectExtractionService.h"
#include "vision/SquareSubject.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#if TINDRAL_HAVE_ONNXRUNTIME
#include <onnxruntime_c_api.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// In a fresh process: loads the runtime and exits 0 when it fails with a PlatformError whose description
// contains `expected` (2 when the text differs, 3 on any other exception, 4 when it loads).
[[noreturn]] void loadExpectingError(const QString &expected)
{
    try {
        OnnxRuntime::load();
    } catch (const PlatformError &e) {
        std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
        std::exit(e.description().contains(expected) ? 0 : 2);
    } catch (...) {
        std::exit(3);
    }
    std::exit(4);
}

bool ci()
{
    return !qEnvironmentVariableIsEmpty("CI");
}

// Skips the test (fails it under CI) unless the model and ONNX Runtime are installed and compiled in.
#define REQUIRE_MODEL_AND_RUNTIME()                                                                                    \
    if (SegmentationModel::locate().isEmpty() || OnnxRuntime::locate().isEmpty() || !OnnxRuntime::compiledIn()) {      \
        if (ci())                                                                                                      \
            FAIL() << "model or ONNX Runtime missing: run scripts/setup.sh, then build again";                         \
        GTEST_SKIP() << "model or ONNX Runtime not installed (scripts/setup.sh)";                                      \
    }

// Every file and folder under `root`, relative to it, but Tindral's own cache folder and what it holds.
std::vector<std::string> foreignEntries(const QString &root)
{
    std::vector<std::string> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        if (path != ".cache" && path != ".cache/tindral" && !path.startsWith(".cache/tindral/"))
            found.push_back(path.toStdString());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST(OnnxRuntime, EnvironmentVariableIsTheOnlyCandidateWhenSet)
{
    const QByteArray before = qgetenv("TINDRAL_ONNXRUNTIME");
    qputenv("TINDRAL_ONNXRUNTIME", "/somewhere/libonnxruntime.so.1");
    const std::vector<QString> chosen = OnnxRuntime::candidatePaths();
    qunsetenv("TINDRAL_ONNXRUNTIME");
    const std::vector<QString> usual = OnnxRuntime::candidatePaths();
    if (!before.isNull())
        qputenv("TINDRAL_ONNXRUNTIME", before);
    EXPECT_EQ(chosen, std::vector<QString>{"/somewhere/libonnxruntime.so.1"});
    ASSERT_GE(usual.size(), 2u);
    EXPECT_TRUE(usual.back().endsWith("/tindral/onnxruntime-" + OnnxRuntime::version() + "/lib/libonnxruntime.so.1"))
        << usual.back().toStdString();
}

TEST(OnnxRuntime, DefaultThreadsAreMeasuredAndNeverMoreThanTheCores)
{
    const int threads = OnnxRuntime::defaultThreads();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, int(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(OnnxRuntime, InstalledBySetUp)
{
    // The set-up installs the runtime with the model; without it the lifting still works, slower.
    if (OnnxRuntime::locate().isEmpty() || !OnnxRuntime::compiledIn()) {
        if (ci())
            FAIL() << "ONNX Runtime missing or not compiled in: run scripts/setup.sh, then build again";
        GTEST_SKIP() << "ONNX Runtime not installed (scripts/setup.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                OnnxRuntime::load();
                std::exit(0);
            } catch (const PlatformError &e) {
                std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
                std::exit(1);
            }
        },
        testing::ExitedWithCode(0), "");
}

TEST(OnnxRuntime, MissingDamagedOrForeignLibraryIsAFrenchErrorNotACrash)
{
    if (!OnnxRuntime::compiledIn())
        GTEST_SKIP() << "built without ONNX Runtime";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static: the forked runs end in std::exit, which removes static folders but leaves locals behind.
    static QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath("libonnxruntime.so.1");
    writeFile(garbage, "not a library at all\n");
    // A copy in the cache that is not the one the set-up checked: refused before it is loaded.
    const QString cache = dir.filePath("cache");
    writeFile(cache + "/tindral/onnxruntime-" + OnnxRuntime::version() + "/lib/libonnxruntime.so.1",
              QByteArray(4096, '\x7f'));
    // A real shared library that is not ONNX Runtime.
    QString foreign;
    for (const char *candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
        if (QFile::exists(candidate))
            foreign = candidate;

    EXPECT_EXIT(
        {
            qputenv("TINDRAL_ONNXRUNTIME", "/nonexistent/libonnxruntime.so.1");
            loadExpectingError(QStringLiteral("ONNX Runtime introuvable : /nonexistent/libonnxruntime.so.1"));
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            qputenv("TINDRAL_ONNXRUNTIME", garbage.toUtf8());
            loadExpectingError(QStringLiteral("ONNX Runtime ne peut pas être chargé"));
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            qunsetenv("TINDRAL_ONNXRUNTIME");
            qputenv("XDG_CACHE_HOME", cache.toUtf8());
            loadExpectingError(QStringLiteral("ONNX Runtime endommagé"));
        },
        testing::ExitedWithCode(0), "");
    if (!foreign.isEmpty()) {
        EXPECT_EXIT(
            {
                qputenv("TINDRAL_ONNXRUNTIME", foreign.toUtf8());
                loadExpectingError(QStringLiteral("ne fournit pas l'interface"));
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(OnnxRuntime, WithoutTheRuntimeTheFirstLiftingFallsBackOnOpenCvAndSaysSo)
{
    if (SegmentationModel::locate().isEmpty()) {
        if (ci())
            FAIL() << "segmentation model missing: run scripts/prepare-model.sh";
        GTEST_SKIP() << "segmentation model not installed (scripts/prepare-model.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The French notice on the standard error, then a lifting that works.
    EXPECT_EXIT(
        {
            qputenv("TINDRAL_ONNXRUNTIME", "/nonexistent/libonnxruntime.so.1");
            const QImage still = squareSubjectStill();
            try {
                auto segmenter = std::dynamic_pointer_cast<DnnSegmenter>(defaultSegmenter());
                if (!segmenter || segmenter->engine() != Engine::openCv)
                    std::exit(2);
                segmenter->segment(still);
                std::exit(0);
            } catch (...) {
                std::exit(3);
            }
        },
        testing::ExitedWithCode(0), "(ONNX Runtime introuvable|compilé sans ONNX Runtime).*Repli sur OpenCV DNN");
}

TEST(OnnxRuntime, WithoutTheRuntimeAndWithAnUnreadableModelTheFirstLiftingIsAFrenchError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static: the forked runs end in std::exit, which removes static folders but leaves locals behind.
    static QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath("garbage.onnx");
    writeFile(garbage, "not a model at all\n");
    EXPECT_EXIT(
        {
            qputenv("TINDRAL_ONNXRUNTIME", "/nonexistent/libonnxruntime.so.1");
            qputenv("TINDRAL_MODEL", garbage.toUtf8());
            try {
                SubjectExtractionService().extract(QImage(8, 8, QImage::Format_RGBA8888_Premultiplied),
                                                   ExportMode::merged, false);
            } catch (const PlatformError &e) {
                const QString d = e.description();
                const bool runtime = d.contains(QStringLiteral("ONNX Runtime introuvable")) ||
                                     d.contains(QStringLiteral("compilé sans ONNX Runtime"));
                std::exit(runtime && d.contains(QStringLiteral("Le repli sur OpenCV DNN a aussi échoué")) &&
                                  d.contains(QStringLiteral("Impossible de lire le modèle de segmentation"))
                              ? 0
                              : 2);
            } catch (...) {
                std::exit(3);
            }
            std::exit(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OnnxRuntime, DefaultSegmenterRunsOnOnnxRuntimeWhenInstalled)
{
    REQUIRE_MODEL_AND_RUNTIME();
    auto segmenter = std::dynamic_pointer_cast<DnnSegmenter>(defaultSegmenter());
    ASSERT_TRUE(segmenter);
    EXPECT_EQ(segmenter->engine(), Engine::onnxRuntime);
    EXPECT_EQ(segmenter->options().spinning, false);
}

#if TINDRAL_HAVE_ONNXRUNTIME
TEST(OnnxRuntime, TuningReachesTheSessionAndEveryRun)
{
    REQUIRE_MODEL_AND_RUNTIME();
    const QString model = SegmentationModel::locate();
    const cv::Mat blob = DnnSegmenter::inputBlob(cv::Mat(64, 64, CV_8UC4, cv::Scalar(90, 120, 200, 255)));

    // Session options that make the model unreadable (read as ONNX Runtime's own format): the session is made
    // with them, and the error is a French one.
    EngineOptions unreadable;
    unreadable.tuning.session = [](const OrtApi &api, OrtSessionOptions *options) {
        return api.AddSessionConfigEntry(options, "session.load_model_format", "ORT");
    };
    try {
        DnnSegmenter segmenter(model, unreadable);
        ADD_FAILURE() << "the session did not get the tuned options";
    } catch (const PlatformError &e) {
        EXPECT_TRUE(e.description().startsWith("Impossible de lire le modèle de segmentation"))
            << e.description().toStdString();
    }

    // Run options that stop every run: the first run and a later one both see them.
    EngineOptions stopped;
    stopped.tuning.run = [](const OrtApi &api, OrtRunOptions *options) { return api.RunOptionsSetTerminate(options); };
    DnnSegmenter segmenter(model, stopped);
    for (int run = 0; run < 2; ++run)
        EXPECT_THROW(segmenter.probability(blob), PlatformError) << "run " << run;
}
#endif

#ifdef TINDRAL_LIFTING_PROBE
TEST(OnnxRuntime, ALiftingWritesNothingOutsideOurFoldersAndOpensNoInternetSocket)
{
    REQUIRE_MODEL_AND_RUNTIME();
    // The engine's telemetry client first calls out some 9 s after it starts, then at 13 and 24 s: the probe stays
    // 12 s after its lifting, any Internet socket ending it with code 5.
    const int stay = 12;
    struct Case {
        const char *name;
        std::optional<QByteArray> outside; // ORT_DISABLE_TELEMETRY in the user's environment
    };
    const Case cases[] = {{"unset", std::nullopt}, {"zero", "0"}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::unique_ptr<QProcess>> probes;
    for (const Case &c : cases) {
        const QString home = dir.filePath(QString(c.name) + "/home"), tmp = dir.filePath(QString(c.name) + "/tmp");
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(tmp));
        // Only what the probe needs: a CI variable of the machine running the tests would switch the engine's
        // telemetry off by itself.
        QProcessEnvironment environment;
        for (const char *kept : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(kept))
                environment.insert(kept, qEnvironmentVariable(kept));
        environment.insert("HOME", home);
        environment.insert("TMPDIR", tmp);
        environment.insert("TINDRAL_MODEL", SegmentationModel::locate());
        environment.insert("TINDRAL_ONNXRUNTIME", OnnxRuntime::locate());
        if (c.outside)
            environment.insert("ORT_DISABLE_TELEMETRY", QString::fromLatin1(*c.outside));
        auto &probe = probes.emplace_back(std::make_unique<QProcess>());
        probe->setProcessEnvironment(environment);
        probe->setProcessChannelMode(QProcess::MergedChannels);
        probe->start(TINDRAL_LIFTING_PROBE, {QString::number(stay)});
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        QProcess &probe = *probes[i];
        const char *name = cases[i].name;
        ASSERT_TRUE(probe.waitForFinished(300000)) << name;
        EXPECT_TRUE(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            << name << ": exit " << probe.exitCode() << "\n"
            << probe.readAll().toStdString();
        const QString root = dir.filePath(name);
        EXPECT_EQ(foreignEntries(root + "/home"), std::vector<std::string>()) << name << ": written in the home";
        EXPECT_EQ(foreignEntries(root + "/tmp"), std::vector<std::string>())
            << name << ": written in the temporary folder";
    }
}
#endif
