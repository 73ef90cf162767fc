// A lifting that fails for another reason than finding no subject: said once in the window's alert, the frame
// left without subject.
#include "StateTestSupport.h"

#include "Platform/Vision/InferenceEngine.h"

using namespace StateTest;

namespace {

// Sets an environment variable for the life of the object.
class Variable {
public:
    Variable(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~Variable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// A window on fakes whose lifting is the given segmenter, or the bundled one when it is null.
struct Window {
    Fakes fakes;
    std::unique_ptr<AppState> state;
    QTemporaryDir dir;

    explicit Window(std::shared_ptr<ForegroundSegmenter> segmenter)
    {
        AppStateDependencies deps = fakes.dependencies();
        deps.segmenter = std::move(segmenter);
        state = std::make_unique<AppState>(deps);
        state->loadVideo(dir.filePath("a.mov"));
    }
    // Captures at `seconds` and waits until its lifting has ended.
    const CapturedFrame capture(double seconds)
    {
        fakes.player->time = MediaTime::fromSeconds(seconds);
        state->captureCurrentFrame();
        const Uuid id = state->allFrames().back().id;
        const auto frame = [&] {
            for (const CapturedFrame &f : state->allFrames())
                if (f.id == id)
                    return f;
            return CapturedFrame(MediaTime::zero(), std::nullopt, std::nullopt);
        };
        EXPECT_TRUE(waitUntil([&] { return frame().subjectExtracted; }));
        return frame();
    }
};

} // namespace

TEST(LiftingFailure, SaidOnceAWindowWithItsReasonAndTheFrameLeftWithoutSubject)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("model.onnx");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a model");
    }
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, QByteArray>> environment;
        std::shared_ptr<ForegroundSegmenter> segmenter; // null: the bundled one
        QString message;                                // its start; empty: silent
    };
    const QString engineMissing = OnnxRuntime::compiledIn()
                                      ? QStringLiteral("ONNX Runtime introuvable : /nonexistent (variable "
                                                       "TINDRAL_ONNXRUNTIME). Le repli sur OpenCV DNN a aussi échoué")
                                      : QStringLiteral("Tindral a été compilé sans ONNX Runtime");
    const std::vector<Case> cases{
        {"the model is missing",
         {{"TINDRAL_MODEL", "/nonexistent"}},
         nullptr,
         QStringLiteral("Modèle de segmentation introuvable : /nonexistent (variable TINDRAL_MODEL).")},
        {"the engine is missing and the fallback cannot read the model",
         {{"TINDRAL_MODEL", garbage.toUtf8()}, {"TINDRAL_ONNXRUNTIME", "/nonexistent"}},
         nullptr,
         engineMissing},
        {"the engine fails",
         {},
         FakeSegmenter::failing(PlatformError(QStringLiteral("Échec de la segmentation : mémoire épuisée"))),
         QStringLiteral("Échec de la segmentation : mémoire épuisée")},
        {"a masked image cannot be made",
         {},
         FakeSegmenter::failing(AppError::exportFailed(QStringLiteral("Conversion du masque en image impossible."))),
         AppError::exportFailed(QStringLiteral("Conversion du masque en image impossible.")).errorDescription()},
        {"no subject is found", {}, FakeSegmenter::none(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<Variable>> variables;
        for (const auto &[name, value] : c.environment)
            variables.push_back(std::make_unique<Variable>(name, value));

        Window window(c.segmenter);
        const CapturedFrame first = window.capture(1);
        EXPECT_TRUE(first.thumbnail);
        EXPECT_FALSE(first.subjectPreview); // no subject, as the list and the preview show it
        const std::optional<QString> &message = window.state->errorMessage();
        if (c.message.isEmpty()) {
            EXPECT_FALSE(message);
            continue;
        }
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->startsWith(c.message)) << message->toStdString();

        // Once closed, the alert does not come back for the next captures of this window.
        window.state->setErrorMessage(std::nullopt);
        EXPECT_FALSE(window.capture(2).subjectPreview);
        window.capture(3);
        EXPECT_FALSE(window.state->errorMessage());

        // Another window says it again.
        Window other(c.segmenter);
        other.capture(1);
        ASSERT_TRUE(other.state->errorMessage());
        EXPECT_TRUE(other.state->errorMessage()->startsWith(c.message));
    }
}

TEST(LiftingFailure, AMessageAlreadyShownIsKept)
{
    Window window(FakeSegmenter::failing(PlatformError(QStringLiteral("Modèle illisible."))));
    window.state->setErrorMessage(QStringLiteral("Échec de l'extraction de l'image : durée inconnue"));
    window.capture(1);
    EXPECT_EQ(window.state->errorMessage(),
              QStringLiteral("Échec de l'extraction de l'image : durée inconnue\n\nModèle illisible."));
}
