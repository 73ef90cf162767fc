/*
 * Checks the model's value types: how frames, groups and annotations compare and hash, how kinds,
 * styles and identifiers turn into text and back, and how edge options, errors and export records
 * derive their results. Most tests run a table in a loop: a row holds either a named change,
 * applied to a fresh value, or an input with its expected result. frameAt and mark build the base
 * values for the comparisons. The tests share no state, so they can run in any order.
 */
#include "Models/CaptureGroup.h"
#include "Models/EdgeOptions.h"
#include "Models/FilterStyle.h"
#include "Models/Models.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// Two calls with the same value give unequal frames, because each frame gets its own id; copy a
// frame to keep its identity. With a timescale of 600, a value of 600 is one second.
CapturedFrame frameAt(int64_t value)
{
    return CapturedFrame(MediaTime(value, 600), std::nullopt, std::nullopt);
}

// Each field set here differs from the value that the Annotation table below puts in its place, so
// every change there is a real one. Keep that true when editing either side. The id is not set: it
// comes fresh with each new Annotation.
Annotation mark()
{
    Annotation a;
    a.kind = AnnotationKind::circle;
    a.start = {0.1, 0.2};
    a.end = {0.7, 0.9};
    a.r = 1;
    a.g = 0.5;
    a.b = 0.25;
    a.a = 0.75;
    a.lineWidth = 0.01;
    return a;
}

} // namespace

TEST(CapturedFrame, EqualityAndHashGoByIdentifierAlone)
{
    const CapturedFrame base = frameAt(600);
    // The copy keeps base's id, and the changes that follow touch content alone. Equality must
    // therefore hold, and the hashes must match too, since unordered containers rely on equal keys
    // hashing alike.
    CapturedFrame changed = base;
    changed.notes = QStringLiteral("autre note");
    changed.thumbnail = QImage(4, 4, QImage::Format_RGBA8888_Premultiplied);
    changed.subjectExtracted = true;
    changed.annotations.push_back(mark());
    EXPECT_TRUE(changed == base);
    EXPECT_EQ(std::hash<CapturedFrame>()(changed), std::hash<CapturedFrame>()(base));

    // The reverse case: the same time and the same empty content, but built separately and so with
    // another id.
    const CapturedFrame sameTime = frameAt(600);
    EXPECT_FALSE(sameTime == base);
    EXPECT_NE(sameTime.id, base.id);
}

TEST(CapturedFrame, DefaultsAndStoredArguments)
{
    const CapturedFrame f = frameAt(7);
    EXPECT_FALSE(f.subjectExtracted);
    EXPECT_TRUE(f.notes.isEmpty());
    EXPECT_TRUE(f.annotations.empty());
    EXPECT_FALSE(f.thumbnail);
    EXPECT_FALSE(f.subjectPreview);
    EXPECT_EQ(f.time.value, 7);
    EXPECT_EQ(f.time.timescale, 600);

    const CaptureGroup g(QStringLiteral("Captures"));
    EXPECT_EQ(g.name, QStringLiteral("Captures"));
    EXPECT_TRUE(g.notes.isEmpty());
    EXPECT_TRUE(g.frames.empty());
}

// Group equality looks at the name, the notes and the frames in order, and the frames compare by
// id. Rewriting the notes of frame 0 therefore leaves the groups equal, while swapping the two
// frames, or putting a new frame of the same time in the first place, does not.
TEST(CaptureGroup, EqualityTable)
{
    const CapturedFrame a = frameAt(1), b = frameAt(2);
    const CaptureGroup base(QStringLiteral("G"), QStringLiteral("n"), {a, b});

    struct Case {
        const char *what;
        std::function<void(CaptureGroup &)> change;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"copy", [](CaptureGroup &) {}, true},
        {"frame content only", [](CaptureGroup &g) { g.frames[0].notes = QStringLiteral("x"); }, true},
        {"frame annotations only", [](CaptureGroup &g) { g.frames[1].annotations.push_back(mark()); }, true},
        {"frames reordered", [](CaptureGroup &g) { std::swap(g.frames[0], g.frames[1]); }, false},
        {"frame removed", [](CaptureGroup &g) { g.frames.pop_back(); }, false},
        {"frame replaced by one at the same time", [&](CaptureGroup &g) { g.frames[0] = frameAt(1); }, false},
        {"name", [](CaptureGroup &g) { g.name = QStringLiteral("H"); }, false},
        {"notes", [](CaptureGroup &g) { g.notes = QString(); }, false},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row, so that one change does not carry over into the next.
        CaptureGroup other = base;
        c.change(other);
        EXPECT_EQ(other == base, c.equal) << c.what;
        // The hash must stay the same in the unequal rows too, so it cannot draw on the name, the
        // notes or the frames. That is allowed: equal values must hash alike, unequal ones may.
        EXPECT_EQ(std::hash<CaptureGroup>()(other), std::hash<CaptureGroup>()(base)) << c.what;
    }

    // The same name, notes and frames, yet unequal: equality also rests on something a group
    // receives when built and passes on when copied.
    const CaptureGroup twin(QStringLiteral("G"), QStringLiteral("n"), {a, b});
    EXPECT_FALSE(twin == base);
}

// Unlike a frame, an annotation compares by its content as well as its id, down to a single
// coordinate.
TEST(Annotation, EqualityComparesEveryField)
{
    const Annotation base = mark();
    struct Case {
        const char *what;
        std::function<void(Annotation &)> change;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"copy", [](Annotation &) {}, true},
        {"id", [](Annotation &a) { a.id = Uuid::create(); }, false},
        {"kind", [](Annotation &a) { a.kind = AnnotationKind::line; }, false},
        {"start x", [](Annotation &a) { a.start.x = 0.11; }, false},
        {"start y", [](Annotation &a) { a.start.y = 0.21; }, false},
        {"end",
         [](Annotation &a) {
             a.end = {0.9, 0.7};
         },
         false},
        {"r", [](Annotation &a) { a.r = 0.9; }, false},
        {"g", [](Annotation &a) { a.g = 0.4; }, false},
        {"b", [](Annotation &a) { a.b = 0.2; }, false},
        {"alpha", [](Annotation &a) { a.a = 0.5; }, false},
        {"line width", [](Annotation &a) { a.lineWidth = 0.02; }, false},
    };
    for (const Case &c : cases) {
        Annotation other = base;
        c.change(other);
        EXPECT_EQ(other == base, c.equal) << c.what;
        // Hashes are compared for equal annotations alone. Unequal ones may collide, so nothing is
        // claimed about them.
        if (c.equal) {
            EXPECT_EQ(std::hash<Annotation>()(other), std::hash<Annotation>()(base)) << c.what;
        }
    }

    // 0.0 and -0.0 compare equal although their bits differ, so a hash taken from the raw bits
    // would give equal annotations different hashes. Both copies keep base's id, which leaves the
    // sign of zero as their one difference.
    Annotation zero = base, negativeZero = base;
    zero.end.x = 0.0;
    negativeZero.end.x = -0.0;
    EXPECT_TRUE(zero == negativeZero);
    EXPECT_EQ(std::hash<Annotation>()(zero), std::hash<Annotation>()(negativeZero));

    // If default annotations shared an id, two marks made with the same values would compare
    // equal.
    EXPECT_NE(Annotation().id, Annotation().id);
}

TEST(AnnotationKind, RawValuesAndOrder)
{
    // An assertion that stops the test, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(AnnotationKinds::allCases.size(), 3u);
    EXPECT_EQ(AnnotationKinds::allCases[0], AnnotationKind::arrow);
    EXPECT_EQ(AnnotationKinds::allCases[1], AnnotationKind::line);
    EXPECT_EQ(AnnotationKinds::allCases[2], AnnotationKind::circle);
    EXPECT_EQ(AnnotationKinds::rawValue(AnnotationKind::arrow), "arrow");
    EXPECT_EQ(AnnotationKinds::rawValue(AnnotationKind::line), "line");
    EXPECT_EQ(AnnotationKinds::rawValue(AnnotationKind::circle), "circle");
    // The raw text must match exactly: a capital letter, a leading space or an empty text gives no
    // kind, not a default one.
    const std::vector<std::pair<std::string, std::optional<AnnotationKind>>> texts = {
        {"arrow", AnnotationKind::arrow},
        {"circle", AnnotationKind::circle},
        {"Arrow", std::nullopt},
        {" line", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, kind] : texts)
        EXPECT_EQ(AnnotationKinds::fromRawValue(text), kind) << text;
}

TEST(Uuid, TextFormIsUpperCaseAndParsingIsStrict)
{
    const Uuid u = Uuid::create();
    const std::string text = u.toString();
    // 32 hexadecimal digits and four hyphens.
    ASSERT_EQ(text.size(), 36u);
    for (char c : text)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
    EXPECT_EQ(Uuid::fromString(text), u);

    // Digits grouped 8-4-4-4-12 are accepted in either case. The seventh row has its first hyphen
    // one place early but is still 36 characters long, so checking the length is not enough; the
    // row with a plus sign shows that the separators themselves are checked.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},    {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false}, {"E621E1F8C36C495A93FC0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},    {"E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", false},
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},   {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC+0C247A3E6E5F", false},   {"", false},
    };
    for (const auto &[s, ok] : cases)
        EXPECT_EQ(Uuid::fromString(s).has_value(), ok) << s;
    // The case of the input is not kept, so one identifier has a single text form.
    EXPECT_EQ(Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->toString(),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

// The signature joins shrink and feather with one decimal, the outline switch as 0 or 1, the
// outline width with one decimal and the four colour parts with two. A feather of 2.5 on the
// defaults gives "0.0-2.5-0-6.0-1.00,1.00,1.00,1.00".
TEST(EdgeOptions, SignatureAndNeedsClean)
{
    struct Case {
        const char *what;
        std::function<void(EdgeOptions &)> change;
        const char *signature;
        bool needsClean;
    };
    // needsClean goes by the unrounded numbers: a shrink of 0.04 prints as 0.0, like the defaults,
    // yet asks for cleaning. The outline rows leave it false. 0.25 and 0.125 are exact in binary,
    // hence true ties, and print as 0.2 and 0.12.
    const std::vector<Case> cases = {
        {"defaults", [](EdgeOptions &) {}, "0.0-0.0-0-6.0-1.00,1.00,1.00,1.00", false},
        {"shrink below the printed precision", [](EdgeOptions &o) { o.shrink = 0.04; },
         "0.0-0.0-0-6.0-1.00,1.00,1.00,1.00", true},
        {"feather", [](EdgeOptions &o) { o.feather = 2.5; }, "0.0-2.5-0-6.0-1.00,1.00,1.00,1.00", true},
        {"half-transparent red",
         [](EdgeOptions &o) {
             o.outlineColor = {1, 0, 0, 0.5};
         },
         "0.0-0.0-0-6.0-1.00,0.00,0.00,0.50", false},
        {"outline on, width 12.5", [](EdgeOptions &o) { o.outline = true, o.outlineWidth = 12.5; },
         "0.0-0.0-1-12.5-1.00,1.00,1.00,1.00", false},
        {"ties round to even",
         [](EdgeOptions &o) {
             o.shrink = 0.25, o.outlineColor = {0.125, 1, 1, 1};
         },
         "0.2-0.0-0-6.0-0.12,1.00,1.00,1.00", true},
        {"NaN shrink does not clean", [](EdgeOptions &o) { o.shrink = std::nan(""); },
         "nan-0.0-0-6.0-1.00,1.00,1.00,1.00", false},
    };
    for (const Case &c : cases) {
        EdgeOptions o;
        c.change(o);
        EXPECT_EQ(o.signature(), c.signature) << c.what;
        EXPECT_EQ(o.params().needsClean(), c.needsClean) << c.what;
    }

    // The numbers all differ, so params() mixing up two of them, say feather and outline width,
    // would fail.
    EdgeOptions o;
    o.shrink = 1;
    o.feather = 2;
    o.outline = true;
    o.outlineWidth = 3;
    o.outlineColor = {0.1, 0.2, 0.3, 0.4};
    const EdgeParams p = o.params();
    EXPECT_EQ(p.shrink, 1);
    EXPECT_EQ(p.feather, 2);
    EXPECT_TRUE(p.outline);
    EXPECT_EQ(p.outlineWidth, 3);
    EXPECT_EQ(p.r, 0.1);
    EXPECT_EQ(p.g, 0.2);
    EXPECT_EQ(p.b, 0.3);
    EXPECT_EQ(p.a, 0.4);
}

TEST(FilterStyle, NamesAndRawValues)
{
    const std::vector<std::tuple<FilterStyle, const char *, const char *>> names = {
        {FilterStyle::none, "none", "Aucun"},
        {FilterStyle::sketch, "sketch", "Croquis"},
        {FilterStyle::comic, "comic", "BD"},
        {FilterStyle::poster, "poster", "Postérisation"},
    };
    // names[i] and allCases[i] are read in step below, so a style listed in allCases without a row
    // here stops the test at once.
    ASSERT_EQ(FilterStyles::allCases.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const auto &[style, raw, display] = names[i];
        EXPECT_EQ(FilterStyles::allCases[i], style);
        EXPECT_EQ(FilterStyles::rawValue(style), QString::fromUtf8(raw));
        // Compared as UTF-8 bytes, so an accent lost or encoded differently, as in
        // "Postérisation", would fail.
        EXPECT_EQ(FilterStyles::displayName(style).toUtf8(), QByteArray(display));
        EXPECT_EQ(FilterStyles::fromRawValue(raw), style);
    }
    // The text is neither trimmed nor case-folded, and an unknown one gives no value, which is not
    // the same as FilterStyle::none.
    for (const char *bad : {"Sketch", " sketch", "sketch ", "", "xyz"})
        EXPECT_EQ(FilterStyles::fromRawValue(bad), std::nullopt) << bad;
}

TEST(AppError, MessagesAreExact)
{
    // A hexadecimal escape takes in every hexadecimal digit after it: unsplit, \x89 and the c of
    // "chec" would read as \x89c. The literals are therefore broken where such a letter follows.
    const std::vector<std::pair<AppError, const char *>> cases = {
        {AppError::frameExtractionFailed(QStringLiteral("inconnu")), "\xC3\x89"
                                                                     "chec de l'extraction de l'image : inconnu"},
        {AppError::exportFailed(QString()), "\xC3\x89"
                                            "chec de l'export : "},
        {AppError::exportFailed(QStringLiteral("disque plein")), "\xC3\x89"
                                                                 "chec de l'export : disque plein"},
        {AppError::noVideoLoaded(), "Aucune vid\xC3\xA9o charg\xC3\xA9"
                                    "e."},
        {AppError::noOutputFolder(), "Aucun dossier de sortie s\xC3\xA9lectionn\xC3\xA9."},
        {AppError::noSubjectFound(), "Aucun sujet d\xC3\xA9tect\xC3\xA9 dans cette image."},
    };
    for (const auto &[error, bytes] : cases) {
        // Four routes must give the same bytes: the description, what(), and describeError given
        // either the error or an exception_ptr holding it.
        EXPECT_EQ(error.errorDescription().toUtf8(), QByteArray(bytes));
        EXPECT_STREQ(error.what(), bytes);
        EXPECT_EQ(describeError(error).toUtf8(), QByteArray(bytes));
        EXPECT_EQ(describeError(std::make_exception_ptr(error)).toUtf8(), QByteArray(bytes));
    }
    // A platform error's own text comes through unchanged, with no prefix.
    EXPECT_EQ(describeError(PlatformError(QStringLiteral("Fichier introuvable"))),
              QStringLiteral("Fichier introuvable"));
}

TEST(ExportRecords, ProgressFractionAndFailureIdentity)
{
    // The fraction is completed / total and is not clamped, so 5 of 4 gives 1.25. A total of zero
    // or less gives 0.0, which avoids dividing by zero and a negative fraction for 1 of -2.
    const std::vector<std::pair<ExportProgress, double>> fractions = {
        {{0, 0, false}, 0.0}, {{3, 4, true}, 0.75}, {{5, 4, true}, 1.25}, {{2, 0, true}, 0.0}, {{1, -2, true}, 0.0},
    };
    for (const auto &[progress, fraction] : fractions)
        EXPECT_EQ(progress.fraction(), fraction) << progress.completed << "/" << progress.total;

    const ExportProgress idle = ExportProgress::idle();
    EXPECT_EQ(idle.completed, 0);
    EXPECT_EQ(idle.total, 0);
    EXPECT_FALSE(idle.isRunning);

    // Two failures with the same texts remain two distinct entries, told apart by id.
    const ExportFailure a(QStringLiteral("00:01.000"), QStringLiteral("m")),
        b(QStringLiteral("00:01.000"), QStringLiteral("m"));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.timestamp, QStringLiteral("00:01.000"));
    EXPECT_EQ(a.message, QStringLiteral("m"));
}
