#pragma once

#include "Annotation.h"
#include "Platform/Imaging/FrameImage.h"
#include "Platform/Media/MediaTime.h"
#include "Uuid.h"

#include <QException>
#include <QImage>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

// One captured still of the video. Equal and hashed by identifier alone.
struct CapturedFrame {
    Uuid id = Uuid::create();
    MediaTime time;
    FrameImage thumbnail;      // the full still at `time`
    FrameImage subjectPreview; // the merged lifted subject
    bool subjectExtracted = false;
    QString notes;
    std::vector<Annotation> annotations;

    CapturedFrame(MediaTime t, FrameImage thumb, FrameImage subject, bool extracted = false, QString note = {},
                  std::vector<Annotation> marks = {})
        : time(t), thumbnail(std::move(thumb)), subjectPreview(std::move(subject)), subjectExtracted(extracted),
          notes(std::move(note)), annotations(std::move(marks))
    {
    }

    friend bool operator==(const CapturedFrame &a, const CapturedFrame &b) { return a.id == b.id; }
};

template <> struct std::hash<CapturedFrame> {
    size_t operator()(const CapturedFrame &f) const noexcept { return std::hash<Uuid>()(f.id); }
};

enum class ExportMode { merged, perSubject };

struct ExportProgress {
    int completed = 0;
    int total = 0;
    bool isRunning = false;

    // completed / total, 0 when total is 0; not clamped.
    double fraction() const { return total > 0 ? double(completed) / double(total) : 0.0; }
    static ExportProgress idle() { return {0, 0, false}; }
};

// One failed frame of an export.
struct ExportFailure {
    Uuid id = Uuid::create();
    QString timestamp;
    QString message;

    ExportFailure(QString time, QString text) : timestamp(std::move(time)), message(std::move(text)) {}
};

// The system's one error type; its description is French and shown to the user.
class AppError : public QException {
public:
    enum class Kind { frameExtractionFailed, exportFailed, noVideoLoaded, noOutputFolder, noSubjectFound };

    static AppError frameExtractionFailed(const QString &reason)
    {
        return AppError(Kind::frameExtractionFailed, reason);
    }
    static AppError exportFailed(const QString &reason) { return AppError(Kind::exportFailed, reason); }
    static AppError noVideoLoaded() { return AppError(Kind::noVideoLoaded); }
    static AppError noOutputFolder() { return AppError(Kind::noOutputFolder); }
    static AppError noSubjectFound() { return AppError(Kind::noSubjectFound); }

    AppError(Kind kind, QString payload = {});

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

    void raise() const override { throw *this; }
    AppError *clone() const override { return new AppError(*this); }

private:
    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};

// An error of a library or of the system, carrying its own description.
class PlatformError : public QException {
public:
    explicit PlatformError(QString description) : m_description(std::move(description)), m_what(m_description.toUtf8())
    {
    }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }
    void raise() const override { throw *this; }
    PlatformError *clone() const override { return new PlatformError(*this); }

private:
    QString m_description;
    QByteArray m_what;
};

// The text to show for an error: the French description of an AppError, the description of any other.
QString describeError(const std::exception &error);
QString describeError(std::exception_ptr error);
