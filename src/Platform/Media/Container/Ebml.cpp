/*
 * Decodes EBML headers from bytes in memory: elementAt joins an ID from readId and a size from
 * readVint, and Elements walks siblings by jumping from one element's end to the next. Positions
 * are offsets into the span passed in, not into the file. Failure shows as length 0 or an empty
 * optional.
 */
#include "Platform/Media/Container/Ebml.h"

#include <algorithm>

namespace Ffmpeg::Container::Ebml {

Vint readVint(Bytes bytes, int64_t i)
{
    const int64_t size = int64_t(bytes.size());
    Vint v;
    // A zero first byte has no marker bit, so rejecting it is also what guarantees that the mask
    // loop below ends.
    if (i < 0 || i >= size || bytes[i] == 0)
        return v;
    int length = 1;
    uint8_t mask = 0x80;
    while (!(bytes[i] & mask)) {
        ++length;
        mask >>= 1;
    }
    if (i + length > size)
        return v;
    // The marker bit is stripped here: 0x40 0x02 stops at mask 0x40 with length 2, keeps 0 from
    // the first byte and yields 2.
    uint64_t value = bytes[i] & (mask - 1);
    bool allOnes = value == uint64_t(mask - 1);
    for (int k = 1; k < length; ++k) {
        value = (value << 8) | bytes[i + k];
        allOnes = allOnes && bytes[i + k] == 0xFF;
    }
    v.value = value;
    v.length = length;
    v.unknown = allOnes;
    return v;
}

ElementId readId(Bytes bytes, int64_t i)
{
    const int64_t size = int64_t(bytes.size());
    if (i < 0 || i >= size || bytes[i] < 0x10)
        return {};
    const int length = bytes[i] >= 0x80 ? 1 : bytes[i] >= 0x40 ? 2 : bytes[i] >= 0x20 ? 3 : 4;
    if (i + length > size)
        return {};
    ElementId id;
    for (int k = 0; k < length; ++k)
        id.value = (id.value << 8) | bytes[i + k];
    id.length = length;
    return id;
}

std::optional<Element> elementAt(Bytes bytes, int64_t pos)
{
    const ElementId id = readId(bytes, pos);
    if (id.length == 0)
        return std::nullopt;
    const Vint size = readVint(bytes, pos + id.length);
    if (size.length == 0)
        return std::nullopt;
    Element element;
    element.id = id.value;
    element.pos = pos;
    element.headerLength = id.length + size.length;
    element.size = size.unknown ? -1 : int64_t(size.value); // a size has at most 56 bits
    return element;
}

Elements::Elements(Bytes bytes, int64_t from, int64_t to) : m_bytes(bytes), m_pos(from), m_to(to)
{
}

std::optional<Element> Elements::next()
{
    if (m_pos < 0 || m_pos >= std::min(int64_t(m_bytes.size()), m_to))
        return std::nullopt;
    const std::optional<Element> element = elementAt(m_bytes, m_pos);
    // After an unknown size, end() would be meaningless; -1 makes later calls return nothing.
    m_pos = element && !element->unknownSize() ? element->end() : -1;
    return element;
}

std::optional<uint64_t> unsignedValue(Bytes bytes, const Element &element)
{
    if (element.size < 1 || element.size > 8 || element.end() > int64_t(bytes.size()))
        return std::nullopt;
    uint64_t value = 0;
    for (int64_t k = element.dataPos(); k < element.end(); ++k)
        value = (value << 8) | bytes[k];
    return value;
}

} // namespace Ffmpeg::Container::Ebml
