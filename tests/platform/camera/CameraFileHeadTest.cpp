// What the network backends read from a camera file's first bytes.
#include "platform/camera/network/CameraFileHead.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace vornakel {
namespace {

using CameraFileHead::ByteRange;
using CameraFileHead::kHeifMetaRead;

QByteArray box(const char* type, qsizetype payloadSize)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<quint32>(quint32(8 + payloadSize), bytes.data());
    bytes.replace(4, 4, QByteArray(type, 4));
    return bytes + QByteArray(payloadSize, 'x');
}

// A box's header only, as a head cut short after it shows it: `size` is the whole box's.
QByteArray boxHeader(const char* type, uint64_t size, bool large = false)
{
    QByteArray bytes(large ? 16 : 8, '\0');
    qToBigEndian<quint32>(large ? 1u : quint32(size), bytes.data());
    bytes.replace(4, 4, QByteArray(type, 4));
    if (large)
        qToBigEndian<quint64>(size, bytes.data() + 8);
    return bytes;
}

const QByteArray kFtyp = boxHeader("ftyp", 24) + QByteArray("heic\0\0\0\0mif1heic", 16);

// The head the PTP/IP backend reads (64 KiB and a little), of files laid out in the ways cameras, phones and
// damaged files lay them out: the range past it that holds the 'meta' box, where one does.
TEST(CameraFileHead, FindsTheRangeOfAHeifFilesMetaPastTheHead)
{
    constexpr uint64_t mdat = 1600 * 1000;
    const uint64_t afterMdat = uint64_t(kFtyp.size()) + mdat;
    const struct {
        const char* name;
        QByteArray head;
        uint64_t fileSize;
        std::optional<ByteRange> range;
    } cases[] = {
        {"not HEIF", QByteArray("\xFF\xD8\xFF\xE1", 4) + QByteArray(100, 'x'), 100000, std::nullopt},
        {"meta first, whole in the head", kFtyp + box("meta", 3000) + boxHeader("mdat", mdat), 5000000, std::nullopt},
        {"meta behind the image data", kFtyp + boxHeader("mdat", mdat) + QByteArray(1000, 'x'), afterMdat + 4000,
         ByteRange{afterMdat, 4000}},
        {"size not known", kFtyp + boxHeader("mdat", mdat), 0, ByteRange{afterMdat, kHeifMetaRead}},
        {"a long tail past the image data", kFtyp + boxHeader("mdat", mdat), afterMdat + 50000000,
         ByteRange{afterMdat, kHeifMetaRead}},
        {"64-bit box size", kFtyp + boxHeader("mdat", mdat, true), afterMdat + 4000, ByteRange{afterMdat, 4000}},
        {"the image data ends the file", kFtyp + boxHeader("mdat", mdat), afterMdat, std::nullopt},
        {"meta begun in the head", kFtyp + boxHeader("meta", 9000) + QByteArray(100, 'x'), 9000 + 24,
         ByteRange{24, 9000}},
        {"meta larger than any", kFtyp + boxHeader("meta", kHeifMetaRead + 1), 50000000, std::nullopt},
        {"a box shorter than its header", kFtyp + boxHeader("mdat", 4), 50000000, std::nullopt},
        {"a box to the end of the file", kFtyp + boxHeader("mdat", 0), 50000000, std::nullopt},
        {"a size that wraps", kFtyp + boxHeader("mdat", ~uint64_t(0) - 8, true), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto range = CameraFileHead::heifMetaRange(c.head, c.fileSize);
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->offset, c.range->offset);
            EXPECT_EQ(range->length, c.range->length);
        }
    }
}

} // namespace
} // namespace vornakel
