/*
 * Skips a protobuf group field by field until its end tag, recursing for nested groups and failing
 * past maxGroupDepth.
 */
#include "wirereader.h"

bool WireReader::skipGroup(quint64 number, int depth)
{
    if (depth > maxGroupDepth)
        return false;
    for (;;) {
        quint64 tag = 0;
        quint64 value = 0;
        QByteArrayView skipped;
        // A tag whose field number is zero or above the limit is malformed.
        if (!varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 536870911)
            return false;
        switch (quint32(tag & 7)) {
        case Varint:
            if (!varint(value))
                return false;
            break;
        case Fixed64:
        case Fixed32:
            if (!bytes((tag & 7) == Fixed64 ? 8 : 4, skipped))
                return false;
            break;
        case LengthDelimited:
            if (!varint(value) || value > quint64(data.size()) || !bytes(qsizetype(value), skipped))
                return false;
            break;
        case StartGroup:
            if (!skipGroup(tag >> 3, depth + 1))
                return false;
            break;
        // A group opened by field 3 closes with tag 28 (3 << 3 | 4); an end tag for any other
        // field fails.
        case EndGroup: return (tag >> 3) == number;
        default: return false;
        }
    }
}

