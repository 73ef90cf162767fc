/*
 * Exercises ProjectStore on real files inside a temporary folder, which QTemporaryDir removes when
 * the test ends. Saving is checked for an equal reload, identical bytes on repetition, full
 * replacement of an older file and an untouched older file after a failure. Loading is checked for
 * errors that describe the cause. The bookmark tests turn a path into bytes and back, where the
 * result depends on the target existing at that moment. fullProject supplies the rich sample, and
 * the other helpers compare projects, read raw bytes or collect error texts.
 */
#include "Services/ProjectStore.h"
#include "Models/Models.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <iterator>
#include <sys/resource.h>

namespace {

// Yields all 256 byte values, rising or falling, so a bookmark holds NUL and bytes that aren't
// valid UTF-8. Because 256 is 85 × 3 + 1, the Base64 text also ends in two pad characters.
QByteArray allBytes(bool reversed)
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(static_cast<char>(reversed ? 255 - i : i));
    return out;
}

Annotation mark(AnnotationKind kind, double x)
{
    Annotation a;
    a.kind = kind;
    a.start = {x, -0.2};
    a.end = {1.3, x};
    a.r = 0.1;
    a.g = 0.7;
    a.b = 1.0 / 3;
    a.a = 0.5;
    a.lineWidth = 0.006;
    return a;
}

// The embedded NUL means the length must be passed along: fullProject uses std::size less one,
// which drops only the terminator. Stopping at the first NUL would keep just "avant".
constexpr char16_t notesWithNul[] = u"avant\u0000apr\u00E8s \U0001F600";

// Gathers values that are easy to lose in a round trip: quotes, backslashes and line breaks in
// notes, a negative time, an empty annotation list, and the largest 64-bit value with the largest
// 32-bit timescale.
ProjectFile fullProject()
{
    ProjectFile p;
    p.videoBookmark = allBytes(false);
    p.videoName = QStringLiteral("Mon film");
    p.outputFolderBookmark = allBytes(true);
    p.cropToSubject = true;
    p.filter = QStringLiteral("poster");
    p.edge = EdgeDTO{1.5, 0.1, true, 12.25, 1, 0, 0, 0.5};
    p.activeGroupIndex = 1;
    p.groups.push_back(GroupDTO{QStringLiteral("Plan A/B: essai"),
                                QStringLiteral("Notes « entre guillemets »\nligne 2 \"citée\" \\ /"),
                                {FrameDTO(MediaTime(7, 30), QStringLiteral("éèà"),
                                          {mark(AnnotationKind::arrow, 0.25), mark(AnnotationKind::circle, 0.5)}),
                                 FrameDTO(MediaTime(-600, 600), QString(), {})}});
    p.groups.push_back(GroupDTO{QStringLiteral("Captures"),
                                QString::fromUtf16(notesWithNul, std::size(notesWithNul) - 1),
                                {FrameDTO(MediaTime(9223372036854775807ll, 2147483647), QStringLiteral("max"),
                                          {mark(AnnotationKind::line, 0)})}});
    return p;
}

// Doubles are compared exactly. The size checks are ASSERTs because the loops index both sides
// with the same counters; a mismatch leaves only this helper, and the calling test goes on.
void expectSame(const ProjectFile &a, const ProjectFile &b)
{
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.videoBookmark, b.videoBookmark);
    EXPECT_EQ(a.videoName, b.videoName);
    EXPECT_EQ(a.outputFolderBookmark, b.outputFolderBookmark);
    EXPECT_EQ(a.cropToSubject, b.cropToSubject);
    EXPECT_EQ(a.filter, b.filter);
    EXPECT_EQ(a.edge.shrink, b.edge.shrink);
    EXPECT_EQ(a.edge.feather, b.edge.feather);
    EXPECT_EQ(a.edge.outline, b.edge.outline);
    EXPECT_EQ(a.edge.outlineWidth, b.edge.outlineWidth);
    EXPECT_EQ(a.edge.r, b.edge.r);
    EXPECT_EQ(a.edge.g, b.edge.g);
    EXPECT_EQ(a.edge.b, b.edge.b);
    EXPECT_EQ(a.edge.a, b.edge.a);
    EXPECT_EQ(a.activeGroupIndex, b.activeGroupIndex);
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (size_t g = 0; g < a.groups.size(); ++g) {
        EXPECT_EQ(a.groups[g].name, b.groups[g].name);
        EXPECT_EQ(a.groups[g].notes, b.groups[g].notes);
        ASSERT_EQ(a.groups[g].frames.size(), b.groups[g].frames.size());
        for (size_t f = 0; f < a.groups[g].frames.size(); ++f) {
            const FrameDTO &x = a.groups[g].frames[f], &y = b.groups[g].frames[f];
            EXPECT_EQ(x.timeValue, y.timeValue);
            EXPECT_EQ(x.timeScale, y.timeScale);
            EXPECT_EQ(x.notes, y.notes);
            EXPECT_EQ(x.annotations, y.annotations);
        }
    }
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    // The marker text keeps a missing file from looking like an empty one in a comparison.
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper. The data
// reaches the disk when f is destroyed on return, so the caller can read the file at once.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Checks that the members of every object appear in ascending key order in the text itself.
void expectKeysSorted(const nlohmann::ordered_json &j, const std::string &where, int &objects)
{
    // ordered_json keeps members in the order of the text; the default json type would sort them
    // and let any file pass. The walk also counts the objects it meets, so the caller can tell
    // that it reached them all.
    if (j.is_object()) {
        ++objects;
        std::string previous;
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) {
                EXPECT_LT(previous, it.key()) << "in " << where;
            }
            previous = it.key();
            first = false;
            expectKeysSorted(it.value(), where + "." + it.key(), objects);
        }
    } else if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i)
            expectKeysSorted(j[i], where + "[" + std::to_string(i) + "]", objects);
    }
}

// A null QString means that loading succeeded, which fails any check for an expected text.
QString loadError(const QString &path)
{
    try {
        ProjectStore::load(path);
    } catch (const PlatformError &e) {
        return e.description();
    }
    return {};
}

} // namespace

TEST(ProjectStore, SavedProjectLoadsBackEqual)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("projet.tindral"));
    const ProjectFile p = fullProject();
    ProjectStore::save(p, path);
    const ProjectFile back = ProjectStore::load(path);
    expectSame(back, p);
    EXPECT_EQ(back.videoBookmark->size(), 256);
    EXPECT_EQ(back.groups[0].frames[0].time(), MediaTime(7, 30));
    EXPECT_EQ(back.groups[0].frames[0].annotations->at(1).id, p.groups[0].frames[0].annotations->at(1).id);
}

TEST(ProjectStore, SavingTwiceIsByteIdenticalWithSortedKeys)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("a.tindral")), second = dir.filePath(QStringLiteral("b.tindral"));
    const ProjectFile project = fullProject();
    ProjectStore::save(project, first);
    ProjectStore::save(project, second);
    const QByteArray text = contents(first);
    EXPECT_EQ(text, contents(second));
    // Pins the layout too: one member per line, indented by two spaces.
    EXPECT_TRUE(text.contains("\n  \"activeGroupIndex\": 1,\n")) << text.left(200).constData();

    const auto parsed = nlohmann::ordered_json::parse(text.constData());
    int objects = 0;
    expectKeysSorted(parsed, "root", objects);
    // The first group has two frames and the second has one, with two, zero and one annotations,
    // which makes 10 objects in all.
    EXPECT_EQ(objects, 1 + 1 + 2 + 3 + 3); // root, edge, groups, frames, annotations
    std::vector<std::string> rootKeys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        rootKeys.push_back(it.key());
    EXPECT_EQ(rootKeys, (std::vector<std::string>{"activeGroupIndex", "cropToSubject", "edge", "filter", "groups",
                                                  "outputFolderBookmark", "version", "videoBookmark", "videoName"}));
}

TEST(ProjectStore, SaveReplacesAnExistingFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.tindral"));
    // Far longer than the project saved next, so writing over it without shortening the file would
    // leave a run of x at the end.
    writeFile(path, QByteArray(100000, 'x'));
    ProjectFile small;
    small.videoName = QStringLiteral("video");
    small.filter = QStringLiteral("none");
    ProjectStore::save(small, path);
    const QByteArray text = contents(path);
    EXPECT_FALSE(text.contains('x' + QByteArray("xx")));
    EXPECT_EQ(ProjectStore::load(path).videoName, QStringLiteral("video"));
    // The listing must show just the target, so a save may not leave a visible helper file beside
    // it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("p.tindral")});
}

TEST(ProjectStore, FailedWriteLeavesThePreviousFileIntact)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.tindral"));
    const QByteArray previous = "{\"previous\": true}\n";
    writeFile(path, previous);

    // A real write failure even as root: the process may not write files beyond a few bytes.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the size limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write call fails with an error instead, and save can report it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The Base64 of
    // one 256-byte bookmark already takes 344 characters, so the project can't fit in 64 bytes.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QString message;
    try {
        ProjectStore::save(fullProject(), path);
    } catch (const PlatformError &e) {
        message = e.description();
    }
    // The limit covers the whole process, so it is restored before the checks, which may
    // themselves write output.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(message.startsWith(QStringLiteral("Impossible d'écrire « "))) << message.toStdString();
    EXPECT_EQ(contents(path), previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("p.tindral")});
}

TEST(ProjectStore, UnwritableTargetsFail)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("dossier"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A file inside the folder lets the end of the test show that the failed save left the folder
    // and its content alone.
    writeFile(folder + QStringLiteral("/garde"), "g");
    const std::vector<std::pair<QString, const char *>> cases = {
        {folder, "c'est un dossier"},
        {dir.filePath(QStringLiteral("absent/p.tindral")), "introuvable"},
    };
    for (const auto &[target, reason] : cases) {
        QString message;
        try {
            ProjectStore::save(fullProject(), target);
        } catch (const PlatformError &e) {
            message = e.description();
        }
        EXPECT_TRUE(message.contains(QString::fromUtf8(reason))) << message.toStdString();
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(contents(folder + QStringLiteral("/garde")), "g");
    // A missing parent folder is an error and isn't created by save.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("absent"))));
}

TEST(ProjectStore, NonFiniteNumberFailsBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("p.tindral")),
                  fresh = dir.filePath(QStringLiteral("n.tindral"));
    ProjectStore::save(fullProject(), existing);
    const QByteArray before = contents(existing);
    const std::vector<std::function<void(ProjectFile &)>> changes = {
        [](ProjectFile &p) { p.edge.feather = std::nan(""); },
        [](ProjectFile &p) { p.edge.outlineWidth = INFINITY; },
        [](ProjectFile &p) { p.groups[1].frames[0].annotations->at(0).end.y = -INFINITY; },
    };
    for (const auto &change : changes) {
        ProjectFile p = fullProject();
        change(p);
        // Both targets matter: the existing file must keep its bytes and the new one must not
        // appear, even as an empty file.
        for (const QString &target : {existing, fresh})
            EXPECT_THROW(ProjectStore::save(p, target), PlatformError);
    }
    EXPECT_EQ(contents(existing), before);
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

TEST(ProjectStore, UnreadableFilesFailWithADescription)
{
    QTemporaryDir dir;
    const auto file = [&dir](const char *name, const QByteArray &data) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        writeFile(path, data);
        return path;
    };
    // The rows separate causes that would be easy to merge. Cut-off text and a stray 0xFF byte
    // count as invalid JSON, while 1e400 is well-formed but too large for a double and gets its
    // own message. The last two rows parse correctly and fail only in the conversion to
    // ProjectFile.
    const std::vector<std::pair<QString, const char *>> cases = {
        {dir.filePath(QStringLiteral("absent.tindral")), "Impossible de lire « "},
        {dir.path(), "c'est un dossier"},
        {file("empty", ""), "Le fichier de projet est vide"},
        {file("text", "bonjour"), "Le fichier n'est pas un document JSON valide"},
        {file("cut", "{\"version\": 1,"), "pas un document JSON valide"},
        {file("utf8", "{\"videoName\": \"\xff\"}"), "pas un document JSON valide"},
        {file("huge", "{\"version\": 1e400}"), "nombre hors limites"},
        {file("array", "[]"), "Type incorrect pour le document"},
        {file("missing", "{}"), "Clé manquante : « "},
    };
    for (const auto &[path, expected] : cases) {
        const QString message = loadError(path);
        EXPECT_TRUE(message.contains(QString::fromUtf8(expected)))
            << path.toStdString() << ": " << message.toStdString();
    }
}

TEST(ProjectStore, BookmarksAreAbsolutePaths)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("vidéo 1.mp4"));
    writeFile(video, "v");

    const auto bookmark = ProjectStore::makeBookmark(video);
    ASSERT_TRUE(bookmark);
    // The bookmark is just the cleaned absolute path in UTF-8, so the accent and the blank in the
    // name must survive.
    EXPECT_EQ(*bookmark, QDir::cleanPath(video).toUtf8());
    EXPECT_EQ(ProjectStore::resolveBookmark(*bookmark), QDir::cleanPath(video));

    const auto folder = ProjectStore::makeBookmark(dir.path() + QStringLiteral("/./"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(ProjectStore::resolveBookmark(*folder), QDir::cleanPath(dir.path()));

    // The relative form depends on the current folder, yet it must give the same bookmark as the
    // absolute path.
    const QString relative = QDir::current().relativeFilePath(video);
    EXPECT_EQ(ProjectStore::makeBookmark(relative), bookmark);

    EXPECT_FALSE(ProjectStore::makeBookmark(dir.filePath(QStringLiteral("absent.mp4"))));
    EXPECT_FALSE(ProjectStore::makeBookmark(QString()));

    // Bytes written to a project come back byte for byte.
    ProjectFile p = fullProject();
    p.videoBookmark = bookmark;
    const QString projectPath = dir.filePath(QStringLiteral("p.tindral"));
    ProjectStore::save(p, projectPath);
    EXPECT_EQ(ProjectStore::load(projectPath).videoBookmark, bookmark);

    // The bytes haven't changed, but resolving looks at the disk again and gives nothing once the
    // file is gone.
    ASSERT_TRUE(QFile::remove(video));
    EXPECT_FALSE(ProjectStore::resolveBookmark(*bookmark));
}

TEST(ProjectStore, ForeignBookmarksDoNotResolve)
{
    QTemporaryDir dir;
    const QByteArray existing = dir.path().toUtf8();
    // The explicit lengths keep the NUL bytes in the arrays. Without the 3, the text would end at
    // the NUL and leave the plain existing path, which does resolve.
    const std::vector<std::pair<QByteArray, const char *>> cases = {
        {QByteArray(), "empty"},
        {QByteArray("tmp"), "relative"},
        {existing + QByteArray("\0/x", 3), "NUL inside"},
        {existing + QByteArray("/\xff"), "not UTF-8"},
        {QByteArray("book\0\0\0\0mark", 12), "binary blob"},
        {allBytes(false), "all bytes"},
    };
    for (const auto &[bytes, what] : cases)
        EXPECT_FALSE(ProjectStore::resolveBookmark(bytes)) << what;
    // The control case: the unchanged path resolves, so the rows built on it fail because of the
    // bytes added to it.
    EXPECT_TRUE(ProjectStore::resolveBookmark(existing));
}
