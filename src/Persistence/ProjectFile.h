#pragma once

#include "Models/Annotation.h"
#include "Platform/Media/MediaTime.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// The edge settings as stored: the outline colour as sRGB components.
struct EdgeDTO {
    double shrink = 0;
    double feather = 0;
    bool outline = false;
    double outlineWidth = 6;
    double r = 1, g = 1, b = 1, a = 1;
};

// A frame as stored: its time as value and timescale, its notes and marks; no images, no identifier.
struct FrameDTO {
    int64_t timeValue = 0;
    int32_t timeScale = 0;
    QString notes;
    std::optional<std::vector<Annotation>> annotations;

    FrameDTO() = default;
    FrameDTO(int64_t value, int32_t scale, QString note, std::optional<std::vector<Annotation>> marks)
        : timeValue(value), timeScale(scale), notes(std::move(note)), annotations(std::move(marks))
    {
    }
    // Always has annotations, possibly empty.
    FrameDTO(const MediaTime &time, QString note, std::vector<Annotation> marks)
        : timeValue(time.value), timeScale(time.timescale), notes(std::move(note)), annotations(std::move(marks))
    {
    }

    // value over timescale, marked valid, epoch 0 (invalid when the timescale is 0 or below).
    MediaTime time() const { return MediaTime(timeValue, timeScale); }
};

struct GroupDTO {
    QString name;
    QString notes;
    std::vector<FrameDTO> frames;
};

// The root record of a project file.
struct ProjectFile {
    int64_t version = 1;
    std::optional<QByteArray> videoBookmark;
    QString videoName;
    std::optional<QByteArray> outputFolderBookmark;
    bool cropToSubject = false;
    QString filter;
    EdgeDTO edge;
    int64_t activeGroupIndex = 0;
    std::vector<GroupDTO> groups;
};

// JSON forms. Writing throws PlatformError for a number that is not finite; reading throws PlatformError with a
// French description naming the offending key (missing or null required key, wrong JSON type, integer not whole
// or out of range, bad Base64, bad identifier, unknown annotation kind, short point). Unknown keys are ignored.
void to_json(nlohmann::json &j, const Annotation &annotation);
void from_json(const nlohmann::json &j, Annotation &annotation);
void to_json(nlohmann::json &j, const EdgeDTO &edge);
void from_json(const nlohmann::json &j, EdgeDTO &edge);
void to_json(nlohmann::json &j, const FrameDTO &frame);
void from_json(const nlohmann::json &j, FrameDTO &frame);
void to_json(nlohmann::json &j, const GroupDTO &group);
void from_json(const nlohmann::json &j, GroupDTO &group);
void to_json(nlohmann::json &j, const ProjectFile &project);
void from_json(const nlohmann::json &j, ProjectFile &project);
