// The whole road of a window on a real video with the real player, still generator and model: open, step, capture,
// annotate, export, save, open in another window, export again.
#include "StateTestSupport.h"

#include "export/SubjectVideo.h"
#include "Platform/Vision/ForegroundSegmenter.h"

#include <QDirIterator>

using namespace StateTest;

namespace {

// Relative path → image size of every PNG under a folder.
std::map<QString, QSize> pngsUnder(const QString &root)
{
    std::map<QString, QSize> files;
    QDirIterator it(root, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // An image that cannot be read has an empty size, so a broken PNG still gets an entry and
        // shows up when two folders are compared.
        files[QDir(root).relativeFilePath(path)] = QImage(path).size();
    }
    return files;
}

// Sorted because the iterator promises no order, and the lists are compared item by item.
QStringList markdownUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, {"*.md"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Seeks and steps of the real player end later than the call that starts them. Each move is
// followed by a wait on this, so that the next step or capture starts from the frame just reached.
bool settled(const AppState &s)
{
    return s.player() && !s.player()->isBusy();
}

// True for an empty list as well, so it says something only once frames have been captured or
// opened.
bool allExtracted(const AppState &s)
{
    for (const CapturedFrame &f : s.allFrames())
        if (!f.subjectExtracted)
            return false;
    return true;
}

// Runs one export to its end and checks that it finished without failures. The folder stays set as
// the output folder afterwards, which is what a later save records.
void exportInto(AppState &s, const QString &folder, ExportMode mode)
{
    QDir().mkpath(folder);
    s.setOutputFolder(folder);
    // Cleared first, since the wait below ends when this has a value. A folder left by the
    // previous export would end it before the new export was done.
    s.setExportFinishedFolder(std::nullopt);
    s.runExport(mode);
    ASSERT_TRUE(s.progress().isRunning);
    ASSERT_TRUE(waitUntil([&] { return s.exportFinishedFolder().has_value(); }, 240000));
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(s.failures().empty()) << s.failures().front().message.toStdString();
    EXPECT_FALSE(s.errorMessage());
    EXPECT_EQ(s.progress().completed, s.progress().total);
}

// Replaces only the opening of a folder, so that no file manager appears during the test.
// Everything else keeps its default.
AppStateDependencies realParts()
{
    AppStateDependencies deps;
    deps.openFolder = [](const QString &) {};
    return deps;
}

} // namespace

TEST(WholeRoad, ExportsAgainAfterSaveAndOpenGiveTheSameFiles)
{
    // A missing model fails the test on CI, where a skip could go unnoticed, and only skips it
    // elsewhere.
    if (SegmentationModel::locate().isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "segmentation model missing: run scripts/prepare-model.sh";
        GTEST_SKIP() << "segmentation model missing: run scripts/prepare-model.sh";
    }
    QTemporaryDir dir;
    const QString video = SubjectVideo::make(320, 240, 60, true);

    // First window.
    AppState a(realParts());
    a.loadVideo(video);
    ASSERT_TRUE(waitUntil([&] { return a.duration() == MediaTime(2, 1); })) << a.duration().seconds();
    ASSERT_TRUE(waitUntil([&] { return settled(a); }));
    a.stepInterval(true);
    ASSERT_TRUE(waitUntil([&] { return settled(a); }));
    EXPECT_EQ(a.player()->currentTime(), MediaTime(1, 1));
    a.captureCurrentFrame();
    // Three frames back from 1 s, then ten forward, puts the third capture seven frames after the
    // first, so all three times differ.
    a.stepFrame(-3);
    ASSERT_TRUE(waitUntil([&] { return settled(a); }));
    a.captureCurrentFrame();
    a.addGroup();
    a.stepFrame(10);
    ASSERT_TRUE(waitUntil([&] { return settled(a); }));
    a.captureCurrentFrame();
    ASSERT_EQ(a.allFrames().size(), 3u);
    ASSERT_EQ(a.groups()[0].frames.size(), 2u);
    ASSERT_EQ(a.groups()[1].frames.size(), 1u);
    // Times are compared in whole milliseconds, so captures that fell on the same frame would
    // collapse into one entry.
    std::set<int64_t> distinct;
    for (const CapturedFrame &f : a.allFrames())
        distinct.insert(qRound64(f.time.seconds() * 1000));
    EXPECT_EQ(distinct.size(), 3u);

    Annotation arrow;
    arrow.start = {0.1, 0.1};
    arrow.end = {0.5, 0.45};
    arrow.r = 1;
    // The frame is named by its identifier because the selection is on the last capture by now,
    // not on this one.
    a.setAnnotations({arrow}, a.groups()[0].frames[0].id);
    a.setNote("le premier", a.groups()[0].frames[0].id);
    a.setCropToSubject(true);
    // Lifting the subject goes on after the capture returns. The previews checked below exist only
    // once each frame is marked as extracted.
    ASSERT_TRUE(waitUntil([&] { return allExtracted(a); }, 240000));
    for (const CapturedFrame &f : a.allFrames()) {
        ASSERT_TRUE(f.thumbnail);
        EXPECT_EQ(f.thumbnail.size(), QSize(320, 240));
        EXPECT_TRUE(f.subjectPreview) << "no subject lifted at " << f.time.seconds();
    }
    // The preview of the selected (last captured) frame in a style.
    const auto preview = a.previewFrame();
    ASSERT_TRUE(preview);
    auto poster = a.rendered(*preview, FilterStyle::poster);
    ASSERT_TRUE(waitUntil([&] { return poster.isFinished(); }));
    ASSERT_TRUE(poster.result());
    EXPECT_EQ(poster.result()->size(), QSize(320, 240));

    const QString outA = dir.filePath("a");
    exportInto(a, outA + "/merged", ExportMode::merged);
    exportInto(a, outA + "/per", ExportMode::perSubject);
    const QString project = dir.filePath("Road.tindral");
    a.saveProject(project);
    ASSERT_FALSE(a.errorMessage());

    // A second window opens the project.
    AppState b(realParts());
    b.openProject(project);
    ASSERT_FALSE(b.errorMessage()) << b.errorMessage()->toStdString();
    EXPECT_EQ(b.videoURL(), video);
    // The project was saved after the second export, so it holds that export's folder.
    EXPECT_EQ(b.outputFolder(), outA + "/per");
    ASSERT_TRUE(waitUntil([&] { return allExtracted(b); }, 240000));
    // Compared by index, so the order of the frames across the groups must survive the save as
    // well. The first window is still alive to compare with.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b.allFrames()[i].time, a.allFrames()[i].time);
        EXPECT_TRUE(b.allFrames()[i].subjectPreview);
    }
    EXPECT_EQ(b.allFrames()[0].annotations, a.allFrames()[0].annotations);
    const QString outB = dir.filePath("b");
    exportInto(b, outB + "/merged", ExportMode::merged);
    exportInto(b, outB + "/per", ExportMode::perSubject);

    for (const char *mode : {"merged", "per"}) {
        SCOPED_TRACE(mode);
        const auto first = pngsUnder(outA + "/" + mode);
        const auto second = pngsUnder(outB + "/" + mode);
        if (std::string(mode) == "merged") {
            EXPECT_EQ(first.size(), 3u);
        } else {
            EXPECT_GE(first.size(), 3u); // one or more subjects per frame
        }
        // Equal maps mean the same relative paths and the same image sizes; the pixels are not
        // compared.
        EXPECT_EQ(first, second);
        EXPECT_EQ(markdownUnder(outA + "/" + mode), markdownUnder(outB + "/" + mode));
        EXPECT_EQ(markdownUnder(outA + "/" + mode), (QStringList{"Captures/Captures.md", "Groupe 2/Groupe 2.md"}));
    }
}
