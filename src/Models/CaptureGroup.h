#pragma once

#include "Models.h"

// A named, ordered group of captured frames.
struct CaptureGroup {
    Uuid id = Uuid::create();
    QString name;
    QString notes;
    std::vector<CapturedFrame> frames;

    explicit CaptureGroup(QString groupName, QString note = {}, std::vector<CapturedFrame> list = {})
        : name(std::move(groupName)), notes(std::move(note)), frames(std::move(list))
    {
    }

    // Identifier, name, notes, then the frames' identifiers in order.
    friend bool operator==(const CaptureGroup &a, const CaptureGroup &b)
    {
        return a.id == b.id && a.name == b.name && a.notes == b.notes && a.frames == b.frames;
    }
};

template <> struct std::hash<CaptureGroup> {
    size_t operator()(const CaptureGroup &g) const noexcept { return std::hash<Uuid>()(g.id); }
};

// A group as handed to the batch export.
struct ExportGroup {
    QString name;
    QString notes;
    std::vector<CapturedFrame> frames;
    bool useSubfolder;
};
