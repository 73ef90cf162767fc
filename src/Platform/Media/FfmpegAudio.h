#pragma once

// Sound decoding for the player. Internal to the media library.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <mutex>

namespace Ffmpeg {

// The first sound track of a file, decoded to interleaved signed 16-bit samples at a given rate and
// channel count. Not thread-safe.
class AudioDecoder {
public:
    // Throws PlatformError when the file has no sound track or it cannot be decoded.
    // videoStartSeconds: where media time zero lies on the file's clock.
    AudioDecoder(const QString &path, int sampleRate, int channels, double videoStartSeconds);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // Samples from this media time on come next.
    void seek(double seconds);
    // Appends decoded samples (about one packet); false at the end of the track.
    bool decode(QByteArray &out);

    int bytesPerSecond() const { return m_rate * m_channels * 2; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int m_rate;
    int m_channels;
};

// What the audio sink reads: samples written by the decoding thread; silence while it has none.
class AudioBuffer : public QIODevice {
public:
    explicit AudioBuffer(QObject *parent = nullptr);
    void clear();
    void append(const QByteArray &samples);
    qint64 buffered() const;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    mutable std::mutex m_mutex;
    QByteArray m_data;
    qint64 m_read = 0;
};

} // namespace Ffmpeg
