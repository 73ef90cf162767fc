#pragma once

// Small files of chosen bytes for the container scans, and the packets the ffprobe tool finds in a file.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// A file that holds the given bytes while it lives.
class ByteFile {
public:
    explicit ByteFile(const QByteArray &bytes) : m_path(m_dir.filePath(QStringLiteral("bytes")))
    {
        QFile file(m_path);
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a test file");
    }
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Big-endian unsigned integer of `length` bytes.
inline QByteArray bigEndian(uint64_t value, int length)
{
    QByteArray bytes(length, '\0');
    for (int k = length - 1; k >= 0; --k, value >>= 8)
        bytes[k] = char(value & 0xFF);
    return bytes;
}

namespace EbmlBytes {

// A variable-size integer of `length` bytes (the shortest that holds it when 0).
inline QByteArray vint(uint64_t value, int length = 0)
{
    if (length == 0)
        for (length = 1; length < 8 && value >= (uint64_t(1) << (7 * length)) - 1;)
            ++length;
    QByteArray bytes = bigEndian(value, length);
    bytes[0] = char(uint8_t(bytes[0]) | (0x80 >> (length - 1)));
    return bytes;
}

inline QByteArray id(uint32_t id)
{
    const int length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    return bigEndian(id, length);
}

inline QByteArray element(uint32_t elementId, const QByteArray &data)
{
    return id(elementId) + vint(uint64_t(data.size())) + data;
}

inline QByteArray unknownSizeElement(uint32_t elementId, const QByteArray &data)
{
    return id(elementId) + QByteArray("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + data;
}

inline QByteArray uintElement(uint32_t elementId, uint64_t value, int length = 1)
{
    return element(elementId, bigEndian(value, length));
}

} // namespace EbmlBytes

namespace FlvBytes {

// The file header and the size before the first tag: 13 bytes.
inline QByteArray header()
{
    return QByteArray("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00", 13);
}

// A tag of the given type (8 audio, 9 video, 18 script data) and time, with the size written after it;
// `trailer` replaces that size when given.
inline QByteArray tag(int type, uint32_t time, const QByteArray &data, std::optional<uint32_t> trailer = {})
{
    QByteArray bytes;
    bytes += char(type);
    bytes += bigEndian(uint64_t(data.size()), 3);
    bytes += bigEndian(time & 0xFFFFFF, 3);
    bytes += char(time >> 24);
    bytes += QByteArray(3, '\0');
    bytes += data;
    bytes += bigEndian(trailer.value_or(uint32_t(bytes.size())), 4);
    return bytes;
}

// An H.264 picture of the given composition offset (milliseconds), as a video tag's data.
inline QByteArray avcPicture(int32_t offset, bool key = true)
{
    return QByteArray(1, char(key ? 0x17 : 0x27)) + QByteArray(1, '\x01') + bigEndian(uint32_t(offset) & 0xFFFFFF, 3) +
           QByteArray(8, '\x55');
}

} // namespace FlvBytes

// A packet as the ffprobe tool reads it: its stream, times in the stream's time base and byte position.
struct ToolPacket {
    int stream = 0;
    std::optional<int64_t> pts;
    std::optional<int64_t> dts;
    int64_t pos = -1;
};

inline std::vector<ToolPacket> toolPackets(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "packet=stream_index,pts,dts,pos", "-of", "csv=p=0", path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        throw std::runtime_error("ffprobe failed");
    std::vector<ToolPacket> packets;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 4)
            continue;
        const auto number = [](const QByteArray &field) -> std::optional<int64_t> {
            bool ok = false;
            const int64_t value = field.toLongLong(&ok);
            return ok ? std::optional(value) : std::nullopt;
        };
        packets.push_back(
            ToolPacket{fields[0].toInt(), number(fields[1]), number(fields[2]), number(fields[3]).value_or(-1)});
    }
    return packets;
}
