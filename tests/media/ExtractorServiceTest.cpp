/*
 * Checks how the extraction service passes requests to the generator it was last given, and how
 * failures come back, without decoding any video. Fake generators return plain colours, so one
 * pixel tells which of them answered. A fake can also be held inside a request while the service
 * is given another generator. Errors are checked on both ways in: grab throws them directly, and
 * image delivers them through its future.
 */
#include "Models/Models.h"
#include "Platform/Media/FrameGenerator.h"
#include "Services/VideoFrameExtractorService.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Gives an image of a fixed colour; blocks until released when asked to.
class FakeGenerator : public FrameGenerator {
public:
    FakeGenerator(QColor colour, bool block) : m_colour(colour), m_blocked(block) {}
    QImage imageAt(const MediaTime &t) override
    {
        // The mutex guards both flags. The wait below gives it up while blocked, which is what
        // lets waitStarted and release get in.
        std::unique_lock lock(m_mutex);
        m_started = true;
        // The start has to be announced before the wait, or a test in waitStarted would sleep on
        // while this call waits for a release that never comes.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_blocked; });
        // Checked only after the wait, so a blocked generator reports a negative time once it is
        // released.
        if (t < MediaTime::zero())
            throw AppError::frameExtractionFailed(QStringLiteral("inconnu"));
        QImage image(4, 4, QImage::Format_RGBA8888_Premultiplied);
        image.fill(m_colour);
        return image;
    }
    void waitStarted()
    {
        // The flag is never cleared, so this returns at once if a request has already begun.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // Nothing sets the flag again: once released, the generator answers every later request
        // without waiting.
        m_blocked = false;
        m_changed.notify_all();
    }

private:
    QColor m_colour;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked;
    bool m_started = false;
};

// Keeps this thread's events running while it waits, so work that is posted back to it can finish.
// There is no time limit, so a future that never finishes hangs the test. The result call rethrows
// an error the future holds.
template <typename T> T waitFor(QFuture<T> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

} // namespace

TEST(ExtractorService, WithoutVideoEveryRequestFails)
{
    const VideoFrameExtractorService service;
    EXPECT_FALSE(service.isPrepared());
    try {
        service.grab(MediaTime::zero());
        FAIL();
    } catch (const AppError &error) {
        EXPECT_EQ(error.kind(), AppError::Kind::noVideoLoaded);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Aucune vidéo chargée."));
    }
    // The call itself must not throw; the error is kept in the future and comes out when it is
    // waited for.
    QFuture<QImage> future = service.image(MediaTime::zero());
    try {
        future.waitForFinished();
        FAIL();
    } catch (const AppError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Aucune vidéo chargée."));
    }
}

TEST(ExtractorService, RequestCompletesFromTheGeneratorItStartedWith)
{
    auto red = std::make_shared<FakeGenerator>(Qt::red, true);
    auto blue = std::make_shared<FakeGenerator>(Qt::blue, false);
    VideoFrameExtractorService service;
    service.prepare(red);
    QFuture<QImage> early = service.image(MediaTime(1, 30));
    // The first request must be inside the red generator before the blue one replaces it, or the
    // test would not show which generator a running request keeps.
    red->waitStarted();
    service.prepare(blue);
    const VideoFrameExtractorService copy = service;
    QFuture<QImage> late = service.image(MediaTime(1, 30));
    EXPECT_EQ(waitFor(late).pixelColor(0, 0), QColor(Qt::blue));
    // The later request has finished while the earlier one is still held, so one slow generator
    // does not hold up requests to another.
    EXPECT_FALSE(early.isFinished());
    red->release();
    EXPECT_EQ(waitFor(early).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(copy.grab(MediaTime::zero()).pixelColor(0, 0), QColor(Qt::blue));
}

TEST(ExtractorService, GeneratorErrorsPassThroughTheFuture)
{
    VideoFrameExtractorService service;
    service.prepare(std::make_shared<FakeGenerator>(Qt::red, false));
    QFuture<QImage> future = service.image(MediaTime(-1, 1));
    EXPECT_THROW(future.waitForFinished(), AppError);
}

TEST(ExtractorService, NoImageWithoutAnErrorIsAnUnknownExtractionFailure)
{
    // Returns a null image and throws nothing, so the error expected below has to be made by the
    // service.
    struct Empty : FrameGenerator {
        QImage imageAt(const MediaTime &) override { return {}; }
    };
    VideoFrameExtractorService service;
    service.prepare(std::make_shared<Empty>());
    try {
        service.grab(MediaTime(1, 30));
        FAIL();
    } catch (const AppError &error) {
        EXPECT_EQ(error.kind(), AppError::Kind::frameExtractionFailed);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Échec de l'extraction de l'image : inconnu"));
    }
    QFuture<QImage> future = service.image(MediaTime(1, 30));
    EXPECT_THROW(future.waitForFinished(), AppError);
}
