#pragma once

// Sound decoding for the player. Internal to the media library.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class MovieAsset;

namespace Ffmpeg {

// The first sound track of a file, decoded to interleaved signed 16-bit samples at a given rate and
// channel count. Reads the file within the bounds of its asset, as the picture decoders do. Not thread-safe.
class AudioDecoder {
public:
    // Throws PlatformError when the file has no sound track or it cannot be decoded; a file that the asset
    // already knows to have none is not opened. videoStartSeconds: where media time zero lies on the file's
    // clock. With a cancel flag, the opening and every later read stop once it is true.
    AudioDecoder(std::shared_ptr<MovieAsset> asset, int sampleRate, int channels, double videoStartSeconds,
                 const std::atomic<bool> *cancel = nullptr);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // Samples from this media time on come next; none when the file does not let the decoder go there.
    void seek(double seconds);
    // Appends decoded samples (about one packet); false at the end of the track.
    bool decode(QByteArray &out);

    int bytesPerSecond() const { return m_rate * m_channels * 2; }
    // The bytes this decoder has read of the file.
    int64_t bytesRead() const;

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
