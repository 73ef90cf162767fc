/*
 * Exercises the conversion between JSON and ProjectFile in both directions. The reading tests
 * start from one valid document, let a small lambda change it, and then either expect a
 * PlatformError whose description holds a given text or run a check on the resulting object. The
 * writing tests go from objects to JSON and look at which keys appear, how numbers are stored and
 * how non-finite values are refused. Each table row gets a newly built document or project, so
 * rows don't depend on one another.
 */
#include "Persistence/ProjectFile.h"
#include "Models/Models.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

using json = nlohmann::json;

namespace {

// A small valid document; each table row below changes one thing in it.
json validDocument()
{
    // The single group, frame and annotation at index 0 are what frame0 and mark0 rely on. Both
    // bookmarks are Base64 text, which the first test expects to decode to /home/video.mp4 and
    // /tmp. The numbers mix integers such as 1 with fractions such as 0.5, so fields holding a
    // double must accept both JSON forms.
    return json::parse(R"({
      "version": 1,
      "videoBookmark": "L2hvbWUvdmlkZW8ubXA0",
      "videoName": "clip",
      "outputFolderBookmark": "L3RtcA==",
      "cropToSubject": true,
      "filter": "comic",
      "edge": {"shrink": 1.5, "feather": 2, "outline": true, "outlineWidth": 6,
               "r": 1, "g": 0.5, "b": 0, "a": 0.25},
      "activeGroupIndex": 0,
      "groups": [{
        "name": "Captures", "notes": "",
        "frames": [{
          "timeValue": 7, "timeScale": 30, "notes": "premier",
          "annotations": [{
            "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "kind": "arrow",
            "start": [0.1, 0.2], "end": [0.8, 0.9],
            "r": 1, "g": 0, "b": 0, "a": 1, "lineWidth": 0.006
          }]
        }]
      }]
    })");
}

// Returns a reference into d, so a change made through it lands in the caller's document. The
// non-const operator[] inserts a null member for an unknown key, so call this while groups and
// frames still exist; otherwise it builds new structure instead of failing.
json &frame0(json &d)
{
    return d["groups"][0]["frames"][0];
}

json &mark0(json &d)
{
    return frame0(d)["annotations"][0];
}

// Gives the description of the PlatformError, or a null QString when the document reads without
// error. A null string contains none of the expected texts, so a row that wrongly succeeds still
// fails its check. Exceptions of other types aren't caught and end the calling test as a failure.
QString readError(const json &d)
{
    try {
        (void)d.get<ProjectFile>();
    } catch (const PlatformError &e) {
        return e.description();
    }
    return {};
}

} // namespace

TEST(ProjectFileJson, ValidDocumentReadsAsWritten)
{
    const ProjectFile p = validDocument().get<ProjectFile>();
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.videoBookmark, QByteArray("/home/video.mp4"));
    EXPECT_EQ(p.outputFolderBookmark, QByteArray("/tmp"));
    EXPECT_EQ(p.videoName, QStringLiteral("clip"));
    EXPECT_TRUE(p.cropToSubject);
    EXPECT_EQ(p.filter, QStringLiteral("comic"));
    EXPECT_EQ(p.edge.shrink, 1.5);
    EXPECT_EQ(p.edge.feather, 2);
    EXPECT_TRUE(p.edge.outline);
    EXPECT_EQ(p.edge.a, 0.25);
    // The size checks are ASSERTs because the lines after them index the vectors.
    ASSERT_EQ(p.groups.size(), 1u);
    ASSERT_EQ(p.groups[0].frames.size(), 1u);
    const FrameDTO &f = p.groups[0].frames[0];
    EXPECT_EQ(f.timeValue, 7);
    EXPECT_EQ(f.timeScale, 30);
    EXPECT_EQ(f.time(), MediaTime(7, 30));
    EXPECT_TRUE(f.time().isValid());
    // The document has no epoch, so time() has to supply 0 itself.
    EXPECT_EQ(f.time().epoch, 0);
    ASSERT_TRUE(f.annotations);
    ASSERT_EQ(f.annotations->size(), 1u);
    EXPECT_EQ(f.annotations->front().id.toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(f.annotations->front().end, (NormPoint{0.8, 0.9}));
}

// Every reading rule fails the whole document, and the message names the offending value.
TEST(ProjectFileJson, ReadingRulesFailTheWholeDocument)
{
    struct Case {
        const char *what;
        std::function<void(json &)> change;
        const char *message; // a part of the expected description
    };
    // Nested values are named by their full path with zero-based indexes, as in
    // groups[0].frames[0].timeScale. Several rows sit one step past a limit: 2147483648 is one
    // above the largest 32-bit integer and -2147483649 one below the smallest. The upper limits
    // are tried as floats too, because the library stores a number with a decimal point or
    // exponent as a double. The Base64 rows show that decoding is strict: missing or misplaced
    // padding, line breaks, blanks and the URL-safe alphabet are all refused.
    const std::vector<Case> cases = {
        {"root not an object", [](json &d) { d = json::array(); }, "Type incorrect pour le document : objet attendu"},
        {"version missing", [](json &d) { d.erase("version"); }, "Clé manquante : « version »"},
        {"videoName missing", [](json &d) { d.erase("videoName"); }, "Clé manquante : « videoName »"},
        {"version null", [](json &d) { d["version"] = nullptr; }, "Valeur nulle pour la clé « version »"},
        {"cropToSubject null", [](json &d) { d["cropToSubject"] = nullptr; }, "« cropToSubject »"},
        {"groups missing", [](json &d) { d.erase("groups"); }, "Clé manquante : « groups »"},
        {"edge missing", [](json &d) { d.erase("edge"); }, "Clé manquante : « edge »"},
        {"activeGroupIndex missing", [](json &d) { d.erase("activeGroupIndex"); }, "« activeGroupIndex »"},
        {"filter not a string", [](json &d) { d["filter"] = 3; }, "Type incorrect pour « filter »"},
        {"crop as number", [](json &d) { d["cropToSubject"] = 1; }, "Type incorrect pour « cropToSubject »"},
        {"activeGroupIndex as bool", [](json &d) { d["activeGroupIndex"] = true; }, "« activeGroupIndex »"},
        {"activeGroupIndex 0.5", [](json &d) { d["activeGroupIndex"] = 0.5; }, "Nombre entier attendu"},
        {"version as string", [](json &d) { d["version"] = "1"; }, "Type incorrect pour « version »"},
        {"groups as object", [](json &d) { d["groups"] = json::object(); }, "Type incorrect pour « groups »"},
        {"group not an object", [](json &d) { d["groups"][0] = "x"; }, "Type incorrect pour « groups[0] »"},
        {"group name null", [](json &d) { d["groups"][0]["name"] = nullptr; }, "« groups[0].name »"},
        {"group notes missing", [](json &d) { d["groups"][0].erase("notes"); }, "« groups[0].notes »"},
        {"group frames missing", [](json &d) { d["groups"][0].erase("frames"); }, "« groups[0].frames »"},
        {"edge as array", [](json &d) { d["edge"] = json::array(); }, "Type incorrect pour « edge »"},
        {"edge outline 1", [](json &d) { d["edge"]["outline"] = 1; }, "« edge.outline »"},
        {"edge r as string", [](json &d) { d["edge"]["r"] = "1"; }, "« edge.r »"},
        {"edge a missing", [](json &d) { d["edge"].erase("a"); }, "Clé manquante : « edge.a »"},
        {"edge shrink null", [](json &d) { d["edge"]["shrink"] = nullptr; }, "« edge.shrink »"},
        {"timeScale missing", [](json &d) { frame0(d).erase("timeScale"); },
         "Clé manquante : « groups[0].frames[0].timeScale »"},
        {"timeScale 2^31", [](json &d) { frame0(d)["timeScale"] = 2147483648ull; },
         "Entier hors limites (32 bits) pour « groups[0].frames[0].timeScale »"},
        {"timeScale -2^31-1", [](json &d) { frame0(d)["timeScale"] = -2147483649ll; }, "Entier hors limites (32 bits)"},
        {"timeScale 2^31 as float", [](json &d) { frame0(d)["timeScale"] = 2147483648.0; }, "(32 bits)"},
        {"timeScale 30.5", [](json &d) { frame0(d)["timeScale"] = 30.5; }, "Nombre entier attendu"},
        {"timeValue 1.5", [](json &d) { frame0(d)["timeValue"] = 1.5; },
         "Nombre entier attendu pour « groups[0].frames[0].timeValue »"},
        {"timeValue 2^63", [](json &d) { frame0(d)["timeValue"] = 9223372036854775808ull; },
         "Entier hors limites (64 bits)"},
        {"timeValue 2^63 as float", [](json &d) { frame0(d)["timeValue"] = 9223372036854775808.0; }, "(64 bits)"},
        {"timeValue 1e19", [](json &d) { frame0(d)["timeValue"] = 1e19; }, "(64 bits)"},
        {"timeValue as string", [](json &d) { frame0(d)["timeValue"] = "7"; }, "« groups[0].frames[0].timeValue »"},
        {"frame notes missing", [](json &d) { frame0(d).erase("notes"); }, "« groups[0].frames[0].notes »"},
        {"annotations as object", [](json &d) { frame0(d)["annotations"] = json::object(); }, "Type incorrect"},
        {"annotation not an object", [](json &d) { frame0(d)["annotations"][0] = 5; },
         "« groups[0].frames[0].annotations[0] »"},
        {"video bookmark unpadded", [](json &d) { d["videoBookmark"] = "YWI"; },
         "Données Base64 invalides pour « videoBookmark »"},
        {"video bookmark single char", [](json &d) { d["videoBookmark"] = "Y"; }, "Base64"},
        {"padding inside", [](json &d) { d["videoBookmark"] = "YW=I"; }, "Base64"},
        {"padding mid-text", [](json &d) { d["videoBookmark"] = "YQ==YWJj"; }, "Base64"},
        {"three pads", [](json &d) { d["videoBookmark"] = "Y==="; }, "Base64"},
        {"all padding", [](json &d) { d["videoBookmark"] = "===="; }, "Base64"},
        {"line break", [](json &d) { d["videoBookmark"] = "YWJj\nYWJj"; }, "Base64"},
        {"blank", [](json &d) { d["outputFolderBookmark"] = "YW I="; }, "« outputFolderBookmark »"},
        {"url-safe alphabet", [](json &d) { d["outputFolderBookmark"] = "-_-_"; }, "Base64"},
        {"bookmark as number", [](json &d) { d["outputFolderBookmark"] = 5; }, "Type incorrect"},
        {"annotation lineWidth missing", [](json &d) { mark0(d).erase("lineWidth"); },
         "Clé manquante : « groups[0].frames[0].annotations[0].lineWidth »"},
        {"annotation id missing", [](json &d) { mark0(d).erase("id"); }, "« groups[0].frames[0].annotations[0].id »"},
        {"annotation kind Arrow", [](json &d) { mark0(d)["kind"] = "Arrow"; },
         "Type d'annotation inconnu pour « groups[0].frames[0].annotations[0].kind » : « Arrow »"},
        {"annotation kind unknown", [](json &d) { mark0(d)["kind"] = "rectangle"; }, "Type d'annotation inconnu"},
        {"annotation id not a uuid", [](json &d) { mark0(d)["id"] = "not-a-uuid"; },
         "Identifiant invalide pour « groups[0].frames[0].annotations[0].id »"},
        {"annotation id in braces", [](json &d) { mark0(d)["id"] = "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"; },
         "Identifiant invalide"},
        {"annotation id as number", [](json &d) { mark0(d)["id"] = 5; }, "Type incorrect"},
        {"point with one number", [](json &d) { mark0(d)["start"] = {0.5}; },
         "Point invalide pour « groups[0].frames[0].annotations[0].start »"},
        {"point with a string",
         [](json &d) {
             // The library turns this braced list into an array, since its elements aren't all
             // pairs that begin with a string. The length is therefore right and only the second
             // element has the wrong type.
             mark0(d)["end"] = {0.5, "x"};
         },
         "Point invalide"},
        {"point as object",
         [](json &d) {
             // Here each inner list is a pair with a string first, so the library builds an object
             // with the members x and y. The error is then about the type of the whole value,
             // unlike the "Point invalide" given for an array with bad content.
             mark0(d)["start"] = {{"x", 0.5}, {"y", 0.5}};
         },
         "Type incorrect"},
        {"alpha as bool", [](json &d) { mark0(d)["r"] = true; }, "« groups[0].frames[0].annotations[0].r »"},
        {"alpha null", [](json &d) { mark0(d)["a"] = nullptr; }, "Valeur nulle"},
    };
    for (const Case &c : cases) {
        // The document is parsed anew for each row because change edits it in place. With a shared
        // one, the damage done by an earlier row could decide the message of a later one.
        json d = validDocument();
        c.change(d);
        const QString message = readError(d);
        // The label and the actual message are printed because the source line is the same for
        // every row. EXPECT rather than ASSERT lets the remaining rows run after a failure.
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << c.what << ": " << message.toStdString();
    }
}

// The counterpart of the table above: input that looks odd but must be accepted. An unknown
// filter, a negative group index and version 7 come back unchanged, so code that uses a
// ProjectFile can't assume that reading has checked these values for meaning.
TEST(ProjectFileJson, OdditiesReadWithoutError)
{
    struct Case {
        const char *what;
        std::function<void(json &)> change;
        std::function<void(const ProjectFile &)> check;
    };
    const std::vector<Case> cases = {
        {"unknown filter", [](json &d) { d["filter"] = "xyz"; },
         [](const ProjectFile &p) { EXPECT_EQ(p.filter, QStringLiteral("xyz")); }},
        {"negative active group", [](json &d) { d["activeGroupIndex"] = -3; },
         [](const ProjectFile &p) { EXPECT_EQ(p.activeGroupIndex, -3); }},
        {"no groups", [](json &d) { d["groups"] = json::array(); },
         [](const ProjectFile &p) { EXPECT_TRUE(p.groups.empty()); }},
        {"version 7", [](json &d) { d["version"] = 7; }, [](const ProjectFile &p) { EXPECT_EQ(p.version, 7); }},
        {"unknown keys at every level",
         [](json &d) {
             // Unknown keys are ignored at each nesting level, where a strict reader would reject
             // them. The check only needs to see that the known annotation still arrives.
             d["extra"] = {1, 2};
             d["edge"]["extra"] = "x";
             d["groups"][0]["id"] = "x";
             frame0(d)["thumbnail"] = "AAAA";
             mark0(d)["selected"] = true;
         },
         [](const ProjectFile &p) { EXPECT_EQ(p.groups[0].frames[0].annotations->size(), 1u); }},
        {"annotations null", [](json &d) { frame0(d)["annotations"] = nullptr; },
         [](const ProjectFile &p) { EXPECT_FALSE(p.groups[0].frames[0].annotations); }},
        {"annotations missing", [](json &d) { frame0(d).erase("annotations"); },
         [](const ProjectFile &p) { EXPECT_FALSE(p.groups[0].frames[0].annotations); }},
        {"annotations empty", [](json &d) { frame0(d)["annotations"] = json::array(); },
         [](const ProjectFile &p) { EXPECT_TRUE(p.groups[0].frames[0].annotations->empty()); }},
        {"bookmarks null and missing",
         [](json &d) {
             d["videoBookmark"] = nullptr;
             d.erase("outputFolderBookmark");
         },
         [](const ProjectFile &p) {
             // A null value and a missing key both leave the optional empty. For required keys
             // such as version, the same two changes are errors.
             EXPECT_FALSE(p.videoBookmark);
             EXPECT_FALSE(p.outputFolderBookmark);
         }},
        {"empty bookmark", [](json &d) { d["videoBookmark"] = ""; },
         [](const ProjectFile &p) { EXPECT_EQ(p.videoBookmark, QByteArray()); }},
        {"one and two pad characters",
         [](json &d) {
             // YQ== carries one byte and YWI= carries two, the two valid uses of padding. The
             // table above refuses YWI without its pad character.
             d["videoBookmark"] = "YQ==";
             d["outputFolderBookmark"] = "YWI=";
         },
         [](const ProjectFile &p) {
             EXPECT_EQ(p.videoBookmark, QByteArray("a"));
             EXPECT_EQ(p.outputFolderBookmark, QByteArray("ab"));
         }},
        {"timeScale -1", [](json &d) { frame0(d)["timeScale"] = -1; },
         [](const ProjectFile &p) {
             // The reader keeps a negative timescale as it stands. The problem shows only through
             // time(), because MediaTime treats a timescale of zero or below as invalid.
             EXPECT_EQ(p.groups[0].frames[0].timeScale, -1);
             EXPECT_FALSE(p.groups[0].frames[0].time().isValid());
         }},
        {"timeScale 0", [](json &d) { frame0(d)["timeScale"] = 0; },
         [](const ProjectFile &p) { EXPECT_FALSE(p.groups[0].frames[0].time().isValid()); }},
        {"32-bit limits",
         [](json &d) {
             frame0(d)["timeScale"] = 2147483647;
             // push_back copies the frame, so changing the second timescale leaves the first at
             // 2147483647. One document thus covers both ends of the 32-bit range.
             d["groups"][0]["frames"].push_back(frame0(d));
             d["groups"][0]["frames"][1]["timeScale"] = -2147483648ll;
         },
         [](const ProjectFile &p) {
             EXPECT_EQ(p.groups[0].frames[0].timeScale, 2147483647);
             // Written as a subtraction because 2147483648 doesn't fit in a 32-bit int, and the
             // minus sign applies only after the literal has been given its type.
             EXPECT_EQ(p.groups[0].frames[1].timeScale, -2147483647 - 1);
         }},
        {"64-bit limits",
         [](json &d) {
             // The largest 64-bit integer must come back exactly. Going through a double would
             // round it up to 9223372036854775808, which is out of range.
             frame0(d)["timeValue"] = 9223372036854775807ll;
             d["activeGroupIndex"] = -9223372036854775807ll - 1;
         },
         [](const ProjectFile &p) {
             EXPECT_EQ(p.groups[0].frames[0].timeValue, 9223372036854775807ll);
             EXPECT_EQ(p.activeGroupIndex, -9223372036854775807ll - 1);
         }},
        {"whole floats for integers",
         [](json &d) {
             frame0(d)["timeValue"] = 7.0;
             // 1e2 is stored as the double 100.0 and has no fraction, so it is accepted as 100,
             // while 30.5 fails in the table above. In the same way, negative zero reads as plain
             // 0.
             frame0(d)["timeScale"] = 1e2;
             d["version"] = -0.0;
         },
         [](const ProjectFile &p) {
             EXPECT_EQ(p.groups[0].frames[0].timeValue, 7);
             EXPECT_EQ(p.groups[0].frames[0].timeScale, 100);
             EXPECT_EQ(p.version, 0);
         }},
        {"integers for floats and a long point",
         [](json &d) {
             // Integers are accepted as coordinates and only the first two elements count, so the
             // third may even be a string. An array with a single number is an invalid point.
             mark0(d)["start"] = {0, 1, "ignored"};
         },
         [](const ProjectFile &p) {
             EXPECT_EQ(p.groups[0].frames[0].annotations->front().start, (NormPoint{0, 1}));
         }},
        {"lower-case identifier", [](json &d) { mark0(d)["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; },
         [](const ProjectFile &p) {
             // Lower-case input is accepted and toString gives upper case, so the spelling used in
             // the document isn't kept.
             EXPECT_EQ(p.groups[0].frames[0].annotations->front().id.toString(),
                       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
         }},
    };
    for (const Case &c : cases) {
        json d = validDocument();
        c.change(d);
        // No row here may throw. Catching inside the loop reports the row with its message and
        // lets the later rows run, where an escaping exception would end the test at the first
        // one.
        try {
            c.check(d.get<ProjectFile>());
        } catch (const PlatformError &e) {
            ADD_FAILURE() << c.what << ": " << e.description().toStdString();
        }
    }
}

TEST(ProjectFileJson, AnnotationRoundTripKeepsEveryField)
{
    Annotation a;
    a.kind = AnnotationKind::circle;
    // The points lie outside 0 to 1 and start equals end, so the conversion must neither clamp
    // coordinates nor reject a mark without length.
    a.start = {-0.2, 1.3};
    a.end = {-0.2, 1.3};
    a.r = 0.1;
    a.g = 0.2;
    // One third has no exact decimal form, so it survives only if the text carries enough digits
    // to give the same double back.
    a.b = 1.0 / 3;
    a.a = 0.5;
    a.lineWidth = 0.0060000000000000001;
    const json j = a;
    EXPECT_EQ(j.size(), 9u);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // The library's default json type keeps members sorted by key, so this list is alphabetical
    // whatever order the fields were written in. The nine keys are the eight fields set above plus
    // the id.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "end", "g", "id", "kind", "lineWidth", "r", "start"}));
    EXPECT_EQ(j["kind"], "circle");
    EXPECT_EQ(j["id"], a.id.toString());
    // Going through dump and parse, and not just the json object, puts the printed digits to the
    // test as well.
    const Annotation back = json::parse(j.dump()).get<Annotation>();
    EXPECT_TRUE(back == a);
    EXPECT_EQ(back.id, a.id);
}

TEST(ProjectFileJson, WritingLeavesAbsentOptionalsOutAndTimesAsIntegers)
{
    ProjectFile p;
    p.videoName = QStringLiteral("video");
    p.filter = QStringLiteral("none");
    p.groups.push_back(
        GroupDTO{QStringLiteral("Captures"),
                 QString(),
                 {FrameDTO(MediaTime(7, 30), QString(), {}), FrameDTO(1, 600, QString(), std::nullopt)}});
    const json j = p;
    EXPECT_FALSE(j.contains("videoBookmark"));
    EXPECT_FALSE(j.contains("outputFolderBookmark"));
    EXPECT_EQ(j["version"], 1);
    const json &f = j["groups"][0]["frames"][0];
    EXPECT_TRUE(f["timeValue"].is_number_integer());
    EXPECT_TRUE(f["timeScale"].is_number_integer());
    EXPECT_EQ(f["timeValue"], 7);
    EXPECT_EQ(f["timeScale"], 30);
    // An empty list is written as [], while an absent one leaves the key out. The first frame was
    // given {} for its annotations and the second std::nullopt.
    EXPECT_EQ(f["annotations"], json::array());
    EXPECT_FALSE(j["groups"][0]["frames"][1].contains("annotations"));
    EXPECT_EQ(j.dump().find("null"), std::string::npos);

    const ProjectFile back = j.get<ProjectFile>();
    EXPECT_FALSE(back.videoBookmark);
    EXPECT_FALSE(back.outputFolderBookmark);
    EXPECT_EQ(back.groups[0].frames[0].time(), MediaTime(7, 30));
    // Equality holds across timescales, so 14/60 would pass the line above. This pins the stored
    // timescale itself.
    EXPECT_EQ(back.groups[0].frames[0].time().timescale, 30);
}

TEST(ProjectFileJson, NonFiniteNumbersFailTheEncoding)
{
    // JSON has no notation for NaN or infinity, and the library would print them as null without
    // an error. The conversion has to refuse them itself, and it names the field with the same
    // path style as the reader, where start[0] is the x coordinate.
    const double nan = std::nan(""), inf = INFINITY;
    const std::vector<std::pair<std::function<void(ProjectFile &)>, const char *>> cases = {
        {[&](ProjectFile &p) { p.edge.shrink = nan; }, "« edge.shrink »"},
        {[&](ProjectFile &p) { p.edge.a = inf; }, "« edge.a »"},
        {[&](ProjectFile &p) { p.groups[0].frames[0].annotations->at(0).lineWidth = -inf; },
         "« groups[0].frames[0].annotations[0].lineWidth »"},
        {[&](ProjectFile &p) { p.groups[0].frames[0].annotations->at(0).start.x = nan; },
         "« groups[0].frames[0].annotations[0].start[0] »"},
    };
    for (const auto &[change, where] : cases) {
        ProjectFile p;
        // One group, one frame and one annotation must exist, because the change lambdas reach for
        // index 0 at each level.
        p.groups.push_back(
            GroupDTO{QStringLiteral("g"), QString(), {FrameDTO(MediaTime(1, 1), QString(), {Annotation()})}});
        change(p);
        try {
            // The throw has to come from this conversion, before any text is produced. The next
            // line is reached only if it succeeds, and then shows what was encoded.
            const json j = p;
            ADD_FAILURE() << "encoded: " << j.dump() << " for " << where;
        } catch (const PlatformError &e) {
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(where))) << e.description().toStdString();
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Nombre non fini"))) << e.description().toStdString();
        }
    }
}
