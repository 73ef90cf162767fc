/*
 * Writes PNG images and text files into temporary folders through one shared service, then reads
 * them back and compares pixels, raw bytes or the folder's listing. Writes that must fail go
 * through a helper that catches the AppError, whose French description is then compared word for
 * word. Several tests also look at what is left on disk, since a write must replace its target and
 * leave no other file beside it.
 */
#include "ImagingTestSupport.h"
#include "Models/Models.h"
#include "Services/ImageExportService.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <unistd.h>

using namespace imaging_test;

namespace {

const ImageExportService service;

QByteArray contents(const QString &path)
{
    QFile f(path);
    // A fatal ASSERT can't be used in a function that returns a value, so a failed open is
    // recorded and the read goes on, giving empty bytes.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Runs the write and hands back a copy of the AppError it throws. When nothing is thrown, the test
// is marked as failed and a filler error is returned so that the caller can carry on. Exceptions
// of other types pass through.
AppError failureOf(const std::function<void()> &write)
{
    try {
        write();
    } catch (const AppError &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return AppError::exportFailed({});
}

} // namespace

TEST(ImageExport, PngRoundTripKeepsAlphaAndColour)
{
    QTemporaryDir dir;
    QImage in = blank(4, 3);
    setPixel(in, 0, 0, 255, 0, 0, 255);
    // PNG stores straight colour, so red 100 at alpha 128 is written as about 100 * 255 / 128 =
    // 199.
    setPixel(in, 1, 0, 100, 50, 0, 128); // half-transparent, premultiplied
    setPixel(in, 2, 0, 0, 0, 0, 0);
    setPixel(in, 3, 2, 9, 9, 9, 9);
    const QString path = dir.filePath("a.png");
    service.writePNG(in, path);

    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    const QImage back = reader.read().convertToFormat(QImage::Format_RGBA8888);
    // Fatal, because the loop below reads both images at the same coordinates.
    ASSERT_EQ(back.size(), in.size());
    EXPECT_TRUE(back.hasAlphaChannel());
    // The input is brought to straight colour too, so that both sides are compared in the same
    // form.
    const QImage straight = in.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(back.pixelColor(x, y), straight.pixelColor(x, y)) << x << "," << y;
}

TEST(ImageExport, SecondWriteOfTheSameNameReplacesTheFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("same.png");
    service.writePNG(blank(5, 5, Qt::red), path);
    // Size and colour both differ from the first image, so anything left of it would show.
    service.writePNG(blank(7, 2, Qt::blue), path);
    const QImage back(path);
    EXPECT_EQ(back.size(), QSize(7, 2));
    EXPECT_EQ(back.pixelColor(3, 1), QColor(Qt::blue));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"same.png"}); // no temporary left
}

TEST(ImageExport, FailuresBecomeExportErrorsWithAFrenchReason)
{
    QTemporaryDir dir;
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(dir.filePath("plain")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("folder");
    struct Case {
        const char *name;
        std::function<void()> write;
        QString reason;
    } cases[] = {
        {"missing folder, image", [&] { service.writePNG(blank(2, 2), dir.filePath("no/such/a.png")); },
         "fichier ou dossier introuvable"},
        {"missing folder, text", [&] { service.writeText("x", dir.filePath("no/a.md")); },
         "fichier ou dossier introuvable"},
        {"a folder in place of the file", [&] { service.writeText("x", dir.filePath("folder")); }, "c'est un dossier"},
        {"a file in place of a folder", [&] { service.writePNG(blank(2, 2), dir.filePath("plain/a.png")); },
         "un élément du chemin n'est pas un dossier"},
        {"nothing to encode", [&] { service.writePNG(QImage(), dir.filePath("null.png")); }, "image vide"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppError e = failureOf(c.write);
        EXPECT_EQ(e.kind(), AppError::Kind::exportFailed);
        EXPECT_EQ(e.errorDescription(), "Échec de l'export : " + c.reason);
    }
    // A failed encoding must not leave an empty file under the target name.
    EXPECT_FALSE(QFile::exists(dir.filePath("null.png")));
}

TEST(ImageExport, UnwritableFolderIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    QTemporaryDir dir;
    // Without the write permission the folder can still be entered and listed, but no file can be
    // created in it.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const AppError e = failureOf([&] { service.writeText("x", dir.filePath("a.md")); });
    EXPECT_EQ(e.errorDescription(), "Échec de l'export : permission refusée");
    // The permission is given back before QTemporaryDir removes the folder in its destructor.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ImageExport, TextIsUtf8WithoutMark)
{
    QTemporaryDir dir;
    struct Case {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"", ""},
        {"é", "\xC3\xA9"},
        {"# Groupe\n\n- [a.png](a.png) « note »\n", "# Groupe\n\n- [a.png](a.png) \xC2\xAB note \xC2\xBB\n"},
    };
    for (const Case &c : cases) {
        // The cases share one path, so each write also replaces the previous text. The empty text
        // must still produce a file, as contents() records a failure when it can't open one.
        const QString path = dir.filePath("t.md");
        service.writeText(c.text, path);
        EXPECT_EQ(contents(path), c.bytes);
    }
}

// The target is replaced whole or not at all: a failed write keeps the previous file and leaves nothing else.
TEST(ImageExport, AFailedWriteKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.png");
    service.writePNG(blank(3, 3, Qt::green), path);
    const QByteArray before = contents(path);
    // A null image can't be encoded, which makes the second write fail while a good file is
    // already in place.
    EXPECT_THROW(service.writePNG(QImage(), path), AppError);
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.png"});
}
