/*
 * Runs a table of export cases through BatchExportService, with a fake frame source and a fake
 * segmenter, and compares the files on disk and the reported results with what each case expects.
 * scenarios() builds the table and the single test loops over it, giving each case its own
 * temporary folder and its own service. The checks follow the run: callbacks, threads, summary
 * errors, then Markdown bytes and PNG files. A case holds both its input and its expected outcome,
 * so new behaviour is usually covered by a new entry alone. An expectation left out of an entry is
 * checked as empty, not skipped.
 */
#include "export/ExportTestSupport.h"
#include "fixtures/FakeSegmenter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Equal seconds give identical arguments here, which the cases with two frames at the same time
// rely on.
MediaTime at(double seconds)
{
    return MediaTime::fromSeconds(seconds, 600);
}

// Varies just the time, the note and the marks, with the other frame arguments fixed. An empty
// note means no quote line under the frame in the Markdown.
CapturedFrame frame(double seconds, QString note = {}, std::vector<Annotation> marks = {})
{
    return CapturedFrame(at(seconds), std::nullopt, std::nullopt, false, std::move(note), std::move(marks));
}

// Copies the literal's bytes up to its terminating null. The expected texts hold accents and long
// dashes, so this source must be compiled as UTF-8 for them to equal the bytes of the written
// files.
QByteArray utf8(const char *text)
{
    return QByteArray(text);
}

// One row of the table. The entries use designated initializers, which must follow the order of
// declaration, so moving a field here means reordering the entries that name it.
struct Scenario {
    const char *title;
    // Each group is written as name, note, frames, flag. With the flag true the group goes into a
    // subfolder named after it and gets a Markdown file even without notes; with false its files
    // go straight into the output folder.
    std::vector<ExportGroup> groups = {};
    // merged gives one PNG per frame, perSubject one per subject with _s1, _s2 and so on in the
    // name. Progress counts frames in both modes.
    ExportMode mode = ExportMode::merged;
    // Start of the PNG names: "clip" and a frame at 65.25 s give clip_00-01-05-250.png.
    QString videoName = QStringLiteral("clip");
    // What the fake segmenter finds in a frame. The single default rectangle makes perSubject
    // write one _s1 file; an empty list makes the frames fail.
    std::vector<QRect> subjects = {QRect(8, 8, 24, 16)};
    // Seconds at which the fake source is told to fail, so 1 hits frame(1).
    std::vector<double> failingGrabs = {};
    QStringList obstacles = {};                  // made as folders before the run, so that a write to that path fails
    QStringList existingFiles = {};              // made as empty files before the run: left by an earlier export, or in
                                                 // the way of a folder
    std::map<QString, QByteArray> markdown = {}; // every Markdown file expected, byte for byte
    std::set<QString> pngs = {};                 // every PNG file expected
    // Progress and failure callbacks share this list and are compared by position, so an entry
    // also fixes that a frame's failure comes before its progress.
    QStringList events = {};                     // a trailing "…" compares only what comes before it
    QStringList summaryErrors = {};              // the same
};

// The marker is the single character "…", one UTF-16 unit, so chopping one is enough; three plain
// dots would be compared literally. For example "Échec de l'export : …" accepts any text that
// starts with "Échec de l'export : ".
bool matches(const QString &actual, const QString &expected)
{
    if (expected.endsWith(QStringLiteral("…")))
        return actual.startsWith(expected.chopped(1));
    return actual == expected;
}

// The sizes are asserted first because the loop indexes both lists with one counter. A failed
// assertion returns from this helper alone, so the calling test still goes on to its later checks.
void expectMatching(const QStringList &actual, const QStringList &expected, const char *what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what << ":\n" << actual.join('\n').toStdString();
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(matches(actual[i], expected[i]))
            << what << " #" << i << ": " << actual[i].toStdString() << "\n expected " << expected[i].toStdString();
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;

    // Neither the group nor its frames have a note and there is no subfolder, so a Markdown file
    // here would break the count of expected ones.
    list.push_back({.title = "one group without notes writes no Markdown",
                    .groups = {{"Plan", "", {frame(1), frame(2.5)}, false}},
                    .pngs = {"clip_00-00-01-000.png", "clip_00-00-02-500.png"},
                    .events = {"progress 1", "progress 2"}});

    // A note on one frame is enough to list both, and the frame without a note gets no quote.
    // 65.25 s reads 01:05.250 in the text but 00-01-05-250 in the file name.
    list.push_back({.title = "one frame note writes the Markdown into the output folder",
                    .groups = {{"Plan 1", "", {frame(65.25, "Départ"), frame(66)}, false}},
                    .markdown = {{"Plan 1.md", utf8("# Plan 1\n\n## Images\n"
                                                    "- [clip_00-01-05-250.png](clip_00-01-05-250.png) — 01:05.250\n"
                                                    "  > Départ\n"
                                                    "- [clip_00-01-06-000.png](clip_00-01-06-000.png) — 01:06.000\n")}},
                    .pngs = {"clip_00-01-05-250.png", "clip_00-01-06-000.png"},
                    .events = {"progress 1", "progress 2"}});

    // A group note keeps its line break and stands between the title and the image list. Avant has
    // no note at all, yet gets its Markdown because it has its own folder. The links are relative
    // to that folder, so they carry no "Avant/".
    list.push_back({.title = "two groups get two subfolders, notes copied verbatim",
                    .groups = {{"Avant", "", {frame(1)}, true}, {"Après", "Ligne 1\nLigne 2", {frame(2)}, true}},
                    .markdown = {{"Avant/Avant.md", utf8("# Avant\n\n## Images\n"
                                                         "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — "
                                                         "00:01.000\n")},
                                 {"Après/Après.md", utf8("# Après\n\nLigne 1\nLigne 2\n\n## Images\n"
                                                         "- [clip_00-00-02-000.png](clip_00-00-02-000.png) — "
                                                         "00:02.000\n")}},
                    .pngs = {"Avant/clip_00-00-01-000.png", "Après/clip_00-00-02-000.png"},
                    .events = {"progress 1", "progress 2"}});

    // A slash would split the path, so it becomes a dash in the folder and file names while the
    // title keeps it. Group c has no frames: it still gets a folder and a Markdown file with the
    // placeholder line, but adds no progress step.
    list.push_back({.title = "a/b exports into a-b and a-b.md, titled a/b",
                    .groups = {{"a/b", "", {frame(1)}, true}, {"c", "", {}, true}},
                    .markdown = {{"a-b/a-b.md", utf8("# a/b\n\n## Images\n"
                                                     "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — "
                                                     "00:01.000\n")},
                                 {"c/c.md", utf8("# c\n\n## Images\n_Aucune image_\n")}},
                    .pngs = {"a-b/clip_00-00-01-000.png"},
                    .events = {"progress 1"}});

    // The frame's note is repeated under each of its three files, with the line break turned into
    // a space.
    list.push_back({.title = "per subject: three subjects, three files, three lines, one step",
                    .groups = {{"G", "", {frame(1, "Bras\nlevé")}, false}},
                    .mode = ExportMode::perSubject,
                    .subjects = {QRect(2, 2, 10, 10), QRect(20, 2, 10, 10), QRect(40, 20, 10, 10)},
                    .markdown = {{"G.md", utf8("# G\n\n## Images\n"
                                               "- [clip_00-00-01-000_s1.png](clip_00-00-01-000_s1.png) — 00:01.000\n"
                                               "  > Bras levé\n"
                                               "- [clip_00-00-01-000_s2.png](clip_00-00-01-000_s2.png) — 00:01.000\n"
                                               "  > Bras levé\n"
                                               "- [clip_00-00-01-000_s3.png](clip_00-00-01-000_s3.png) — 00:01.000\n"
                                               "  > Bras levé\n")}},
                    .pngs = {"clip_00-00-01-000_s1.png", "clip_00-00-01-000_s2.png", "clip_00-00-01-000_s3.png"},
                    .events = {"progress 1"}});

    // A folder sits where the first frame's _s2 file should go. That frame keeps _s1, which the
    // Markdown still lists, and _s3 is not written. The run then carries on: the failed frame
    // counts as progress 1 and the second frame gets its three files.
    list.push_back({.title = "per subject: a failed second write keeps the first and skips the rest",
                    .groups = {{"G", "", {frame(1, "x"), frame(2)}, false}},
                    .mode = ExportMode::perSubject,
                    .subjects = {QRect(2, 2, 10, 10), QRect(20, 2, 10, 10), QRect(40, 20, 10, 10)},
                    .obstacles = {"clip_00-00-01-000_s2.png"},
                    .markdown = {{"G.md", utf8("# G\n\n## Images\n"
                                               "- [clip_00-00-01-000_s1.png](clip_00-00-01-000_s1.png) — 00:01.000\n"
                                               "  > x\n"
                                               "- [clip_00-00-02-000_s1.png](clip_00-00-02-000_s1.png) — 00:02.000\n"
                                               "- [clip_00-00-02-000_s2.png](clip_00-00-02-000_s2.png) — 00:02.000\n"
                                               "- [clip_00-00-02-000_s3.png](clip_00-00-02-000_s3.png) — "
                                               "00:02.000\n")}},
                    .pngs = {"clip_00-00-01-000_s1.png", "clip_00-00-02-000_s1.png", "clip_00-00-02-000_s2.png",
                             "clip_00-00-02-000_s3.png"},
                    .events = {"failure 00:01.000 Échec de l'export : …", "progress 1", "progress 2"}});

    // The note is not empty, so the Markdown is written, but nothing is left of it to quote once
    // the blanks are gone.
    list.push_back({.title = "a note of blanks writes the Markdown but no quote",
                    .groups = {{"G", "", {frame(1, "  \n ")}, false}},
                    .markdown = {{"G.md", utf8("# G\n\n## Images\n"
                                               "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — 00:01.000\n")}},
                    .pngs = {"clip_00-00-01-000.png"},
                    .events = {"progress 1"}});

    // The break becomes a space because a second line without its own marker would not sit in the
    // same quote line.
    list.push_back({.title = "a two-line note is one quote line",
                    .groups = {{"G", "", {frame(1, "Bras\nlevé")}, false}},
                    .markdown = {{"G.md", utf8("# G\n\n## Images\n"
                                               "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — 00:01.000\n"
                                               "  > Bras levé\n")}},
                    .pngs = {"clip_00-00-01-000.png"},
                    .events = {"progress 1"}});

    // Progress runs on across groups and past failures: the frames at 1, 3 and 4 s give steps 1, 2
    // and 3 although one PNG is written. B loses its single frame and so shows the same
    // placeholder as a group without frames.
    list.push_back(
        {.title = "failed grabs and lifts: failure before progress, no line, count goes on",
         .groups = {{"A", "", {frame(1), frame(3)}, true}, {"B", "", {frame(4)}, true}},
         .failingGrabs = {1, 4},
         .markdown = {{"A/A.md", utf8("# A\n\n## Images\n"
                                      "- [clip_00-00-03-000.png](clip_00-00-03-000.png) — 00:03.000\n")},
                      {"B/B.md", utf8("# B\n\n## Images\n_Aucune image_\n")}},
         .pngs = {"A/clip_00-00-03-000.png"},
         .events = {"failure 00:01.000 Échec de l'extraction de l'image : inconnu", "progress 1", "progress 2",
                    "failure 00:04.000 Échec de l'extraction de l'image : inconnu", "progress 3"}});

    // The failure is reported per frame and does not stop the run. With no note and no subfolder,
    // no Markdown is expected either.
    list.push_back({.title = "no subject found fails every frame",
                    .groups = {{"G", "", {frame(1), frame(2)}, false}},
                    .mode = ExportMode::perSubject,
                    .subjects = {},
                    .events = {"failure 00:01.000 Aucun sujet détecté dans cette image.", "progress 1",
                               "failure 00:02.000 Aucun sujet détecté dans cette image.", "progress 2"}});

    // The first file keeps the plain name and later ones count up from 2. The notes a and b must
    // stay with their own image, so the links have to use the numbered names.
    list.push_back({.title = "two frames at the same time keep both images",
                    .groups = {{"G", "", {frame(1, "a"), frame(1, "b"), frame(1)}, false}},
                    .markdown = {{"G.md", utf8("# G\n\n## Images\n"
                                               "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — 00:01.000\n"
                                               "  > a\n"
                                               "- [clip_00-00-01-000-2.png](clip_00-00-01-000-2.png) — 00:01.000\n"
                                               "  > b\n"
                                               "- [clip_00-00-01-000-3.png](clip_00-00-01-000-3.png) — "
                                               "00:01.000\n")}},
                    .pngs = {"clip_00-00-01-000.png", "clip_00-00-01-000-2.png", "clip_00-00-01-000-3.png"},
                    .events = {"progress 1", "progress 2", "progress 3"}});

    // The subject number is part of the name before duplicates are resolved, hence _s1-2 and not
    // -2_s1. The default single rectangle gives one file per frame.
    list.push_back({.title = "per subject at the same time: the suffix follows the subject number",
                    .groups = {{"G", "", {frame(1, "a"), frame(1)}, false}},
                    .mode = ExportMode::perSubject,
                    .markdown = {{"G.md", utf8("# G\n\n## Images\n"
                                               "- [clip_00-00-01-000_s1.png](clip_00-00-01-000_s1.png) — 00:01.000\n"
                                               "  > a\n"
                                               "- [clip_00-00-01-000_s1-2.png](clip_00-00-01-000_s1-2.png) — "
                                               "00:01.000\n")}},
                    .pngs = {"clip_00-00-01-000_s1.png", "clip_00-00-01-000_s1-2.png"},
                    .events = {"progress 1", "progress 2"}});

    // Folder names are compared after their characters are replaced: "a/b" and "a:b" both become
    // a-b, so the later one gets a-b-2 while the titles keep the original names. The Markdown
    // takes the numbered folder name. PNG names are numbered per folder, so both Captures folders
    // hold an unnumbered clip_00-00-01-000.png.
    list.push_back(
        {.title = "groups whose folder names agree get numbered folders",
         .groups = {{"Captures", "premier", {frame(1)}, true},
                    {"Captures", "second", {frame(1)}, true},
                    {"a/b", "", {}, true},
                    {"a:b", "", {frame(2)}, true}},
         .markdown = {{"Captures/Captures.md", utf8("# Captures\n\npremier\n\n## Images\n"
                                                    "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — "
                                                    "00:01.000\n")},
                      {"Captures-2/Captures-2.md",
                       utf8("# Captures\n\nsecond\n\n## Images\n"
                            "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — 00:01.000\n")},
                      {"a-b/a-b.md", utf8("# a/b\n\n## Images\n_Aucune image_\n")},
                      {"a-b-2/a-b-2.md", utf8("# a:b\n\n## Images\n"
                                              "- [clip_00-00-02-000.png](clip_00-00-02-000.png) — 00:02.000\n")}},
         .pngs = {"Captures/clip_00-00-01-000.png", "Captures-2/clip_00-00-01-000.png", "a-b-2/clip_00-00-02-000.png"},
         .events = {"progress 1", "progress 2", "progress 3"}});

    // With no subfolder to keep them apart, the second Markdown is numbered instead, and its title
    // stays G.
    list.push_back({.title = "two groups in the output folder itself keep both Markdown files",
                    .groups = {{"G", "un", {frame(1)}, false}, {"G", "deux", {frame(2)}, false}},
                    .markdown = {{"G.md", utf8("# G\n\nun\n\n## Images\n"
                                               "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — 00:01.000\n")},
                                 {"G-2.md", utf8("# G\n\ndeux\n\n## Images\n"
                                                 "- [clip_00-00-02-000.png](clip_00-00-02-000.png) — 00:02.000\n")}},
                    .pngs = {"clip_00-00-01-000.png", "clip_00-00-02-000.png"},
                    .events = {"progress 1", "progress 2"}});

    // Markdown ends a bare link target at a space, so the target goes in angle brackets. The link
    // text needs none, and the file name itself is left unchanged.
    list.push_back({.title = "a name with a space or parentheses is linked in angle brackets",
                    .groups = {{"G", "n", {frame(1)}, false}},
                    .videoName = QStringLiteral("Mon film (v2)"),
                    .markdown = {{"G.md", utf8("# G\n\nn\n\n## Images\n"
                                               "- [Mon film (v2)_00-00-01-000.png](<Mon film (v2)_00-00-01-000.png>)"
                                               " — 00:01.000\n")}},
                    .pngs = {"Mon film (v2)_00-00-01-000.png"},
                    .events = {"progress 1"}});

    // Numbering depends on names used within the run, not on what the folder already holds. The
    // files start out empty, so leaving either in place would fail the byte comparison or the
    // image check at the end.
    list.push_back({.title = "files left by an earlier export are replaced, not numbered",
                    .groups = {{"G", "n", {frame(1)}, false}},
                    .existingFiles = {"clip_00-00-01-000.png", "G.md"},
                    .markdown = {{"G.md", utf8("# G\n\nn\n\n## Images\n"
                                               "- [clip_00-00-01-000.png](clip_00-00-01-000.png) — 00:01.000\n")}},
                    .pngs = {"clip_00-00-01-000.png"},
                    .events = {"progress 1"}});

    // A folder named G.md blocks the write. The frame itself succeeded, so there is no failure
    // event and the error shows up in the summary alone.
    list.push_back({.title = "a Markdown file that cannot be written is reported in the summary",
                    .groups = {{"G", "note", {frame(1)}, false}},
                    .obstacles = {"G.md"},
                    .pngs = {"clip_00-00-01-000.png"},
                    .events = {"progress 1"},
                    .summaryErrors = {"Échec de l'export : G.md : …"}});

    // A plain file named A stands where the folder should go. Both frames of A fail one by one and
    // still count, its Markdown fails in the summary, and B is exported as usual with progress 3.
    list.push_back({.title = "a group folder that cannot be made fails its frames and its Markdown",
                    .groups = {{"A", "", {frame(1), frame(2)}, true}, {"B", "", {frame(3)}, true}},
                    .existingFiles = {"A"},
                    .markdown = {{"B/B.md", utf8("# B\n\n## Images\n"
                                                 "- [clip_00-00-03-000.png](clip_00-00-03-000.png) — 00:03.000\n")}},
                    .pngs = {"B/clip_00-00-03-000.png"},
                    .events = {"failure 00:01.000 Échec de l'export : …", "progress 1",
                               "failure 00:02.000 Échec de l'export : …", "progress 2", "progress 3"},
                    .summaryErrors = {"Échec de l'export : A.md : …"}});

    return list;
}

// Only the frame source and the segmenter are replaced. ImageExportService is the ordinary one, so
// the PNG files really reach the disk and can be read back.
BatchExportService makeService(std::shared_ptr<FrameGenerator> frames, std::shared_ptr<ForegroundSegmenter> segmenter)
{
    VideoFrameExtractorService extractor;
    extractor.prepare(std::move(frames));
    return BatchExportService(extractor, std::make_shared<SubjectExtractionService>(std::move(segmenter)),
                              std::make_shared<ImageExportService>(), ExtractRenderer(nullptr, nullptr));
}

TEST(BatchExport, Scenarios)
{
    // The expectations let the loop go on after a failure, but a failed assertion in this body
    // ends the whole test and the remaining cases do not run.
    for (const Scenario &s : scenarios()) {
        SCOPED_TRACE(s.title);
        // Created and removed within each pass, so files of one case cannot show up in the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString &obstacle : s.obstacles)
            ASSERT_TRUE(QDir(dir.path()).mkpath(obstacle));
        for (const QString &blocking : s.existingFiles) {
            // The file object goes out of scope at the end of each pass, which closes the file and
            // leaves it empty before the export starts.
            QFile file(dir.filePath(blocking));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }

        // The test keeps its own share of the source so that it can ask about threads after the
        // run. The failing times must be set before the run begins.
        auto frames = std::make_shared<FakeFrames>();
        for (double t : s.failingGrabs)
            frames->failAt(t);
        BatchExportService service = makeService(frames, FakeSegmenter::rects(s.subjects));
        const ExportRecord record = runAndWait([&](auto onProgress, auto onFailure) {
            return service.run(s.groups, s.videoName, dir.path(), s.mode, false, FilterStyle::none, EdgeParams{},
                               onProgress, onFailure);
        });

        expectMatching(record.events, s.events, "callbacks");
        // The two halves of the threading rule: callbacks arrive on the main thread, while frames
        // are fetched away from it.
        EXPECT_TRUE(record.allOnMainThread);
        EXPECT_TRUE(frames->alwaysOffMainThread());
        QStringList errors;
        for (const QString &e : record.summary.errors)
            errors << e;
        expectMatching(errors, s.summaryErrors, "summary");

        // Sorts what was found by extension. Anything else is an error unless the case put it
        // there itself, such as the file A that blocks a folder.
        std::map<QString, QByteArray> markdown;
        std::set<QString> pngs;
        for (const auto &[path, bytes] : filesUnder(dir.path())) {
            if (path.endsWith(".md"))
                markdown[path] = bytes;
            else if (path.endsWith(".png"))
                pngs.insert(path);
            else if (!s.existingFiles.contains(path))
                ADD_FAILURE() << "stray file " << path.toStdString();
        }
        // Comparing whole sets catches both a missing and an extra PNG.
        EXPECT_EQ(pngs, s.pngs);
        // The loop below looks for expected files only, so an unexpected Markdown file is caught
        // by this count.
        EXPECT_EQ(markdown.size(), s.markdown.size());
        for (const auto &[path, bytes] : s.markdown) {
            // Must come before the lookup by key, which would quietly add an empty entry for a
            // missing path.
            ASSERT_TRUE(markdown.count(path)) << "missing " << path.toStdString();
            EXPECT_EQ(markdown[path].toStdString(), bytes.toStdString()) << path.toStdString();
        }
        // A right name proves nothing about the content, so each PNG must also decode; an empty or
        // broken file gives a null image.
        for (const QString &png : pngs)
            EXPECT_FALSE(QImage(dir.filePath(png)).isNull()) << png.toStdString();
    }
}

} // namespace
