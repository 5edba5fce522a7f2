#include "platform/camera/network/CameraFileHead.h"

#include "platform/exiv2/Exiv2Library.h"
#include "platform/imaging/HeifImage.h"

#include <QIODevice>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

namespace vornakel::CameraFileHead {

std::optional<QByteArray> largestEmbeddedJpeg(const QByteArray& head)
{
    try {
        auto image = Exiv2Library::openData(head);
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        Exiv2::PreviewManager previews(*image);
        std::optional<QByteArray> best;
        for (const auto& properties : previews.getPreviewProperties()) {
            if (properties.mimeType_ != "image/jpeg")
                continue;
            const Exiv2::PreviewImage preview = previews.getPreviewImage(properties);
            if (preview.size() > 0 && (!best || qsizetype(preview.size()) > best->size()))
                best = QByteArray(reinterpret_cast<const char*>(preview.pData()), qsizetype(preview.size()));
        }
        return best;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

ExifFacts factsOf(const Exiv2::ExifData& exif)
{
    ExifFacts facts;
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end() && orientation->count() > 0 && orientation->toLong(0) >= 1 && orientation->toLong(0) <= 8)
        facts.orientation = int(orientation->toLong(0));
    VKLShootingData shooting;
    shooting.exposureTime = Exiv2Library::exifNumber(exif, "Exif.Photo.ExposureTime");
    shooting.fNumber = Exiv2Library::exifNumber(exif, "Exif.Photo.FNumber");
    shooting.focalLength = Exiv2Library::exifNumber(exif, "Exif.Photo.FocalLength");
    shooting.iso = Exiv2Library::isoSetting(exif);
    if (!shooting.isEmpty())
        facts.shooting = shooting;
    return facts;
}

// The TIFF structure of a JPEG's Exif APP1 segment, as far as the bytes reach; none when there is none.
std::optional<QByteArray> jpegExifTiff(const QByteArray& head)
{
    qsizetype position = 2;
    while (position + 4 <= head.size()) {
        if (uint8_t(head[position]) != 0xFF)
            return std::nullopt;
        const uint8_t marker = uint8_t(head[position + 1]);
        if (marker == 0xFF) { // fill byte
            ++position;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data or end: no Exif segment before it
            return std::nullopt;
        const qsizetype length = (uint8_t(head[position + 2]) << 8) | uint8_t(head[position + 3]);
        if (length < 2)
            return std::nullopt;
        if (marker == 0xE1 && head.mid(position + 4, 6) == QByteArray("Exif\0\0", 6))
            return head.mid(position + 10, length - 8);
        position += 2 + length;
    }
    return std::nullopt;
}

// A camera file as far as it was read: its head, and a part further on. Reading where nothing was read fails.
class ReadParts final : public QIODevice {
public:
    ReadParts(const QByteArray& head, const QByteArray& past, qint64 pastOffset)
        : m_head(head), m_past(past), m_pastOffset(pastOffset)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return std::max(m_head.size(), m_past.isEmpty() ? 0 : m_pastOffset + m_past.size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize) {
            const qint64 at = pos() + done;
            const QByteArray* part = nullptr;
            qint64 partStart = 0;
            if (at < m_head.size()) {
                part = &m_head;
            } else if (!m_past.isEmpty() && at >= m_pastOffset && at < m_pastOffset + m_past.size()) {
                part = &m_past;
                partStart = m_pastOffset;
            } else {
                break;
            }
            const qint64 count = std::min(maxSize - done, part->size() - (at - partStart));
            std::memcpy(data + done, part->constData() + (at - partStart), size_t(count));
            done += count;
        }
        if (done == 0 && pos() < size())
            return -1;
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray& m_head;
    const QByteArray& m_past;
    qint64 m_pastOffset = 0;
};

} // namespace

std::optional<ByteRange> heifMetaRange(const QByteArray& head, uint64_t fileSize)
{
    if (!HeifImage::looksLikeHeif(head.left(12)))
        return std::nullopt;
    const auto within = [fileSize](uint64_t offset) -> std::optional<ByteRange> {
        if (fileSize != 0 && offset >= fileSize)
            return std::nullopt;
        const uint64_t left = fileSize == 0 ? kHeifMetaRead : fileSize - offset;
        return ByteRange{offset, std::min(left, kHeifMetaRead)};
    };
    uint64_t position = 0;
    const auto headSize = uint64_t(head.size());
    while (position + 8 <= headSize) {
        const auto* bytes = reinterpret_cast<const uchar*>(head.constData()) + position;
        uint64_t size = qFromBigEndian<quint32>(bytes);
        const QByteArrayView type(head.constData() + position + 4, 4);
        qsizetype header = 8;
        if (size == 1) {
            if (position + 16 > headSize)
                return within(position);
            size = qFromBigEndian<quint64>(bytes + 8);
            header = 16;
        }
        if (size == 0) // the last box, to the end of the file
            return std::nullopt;
        if (size < uint64_t(header) || position + size < position)
            return std::nullopt;
        if (type == "meta") {
            if (position + size <= headSize || size > kHeifMetaRead)
                return std::nullopt;
            return within(position);
        }
        position += size;
    }
    return within(position);
}

namespace {

// A JPEG's or TIFF's directories are decoded even where the read cut them short (exiv2 leaves out what lies past
// the end, where its file reader would give up on the whole segment); other formats go through exiv2's own
// reader, keeping what it read before the end stopped it.
ExifFacts exiv2Facts(const QByteArray& head)
{
    Exiv2Library::initialize();
    try {
        const bool jpeg = head.startsWith("\xFF\xD8");
        const bool tiff = head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
        if (jpeg || tiff) {
            const std::optional<QByteArray> bytes = jpeg ? jpegExifTiff(head) : std::optional(head);
            if (!bytes || bytes->isEmpty())
                return {};
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(bytes->constData()), uint32_t(bytes->size()));
            return factsOf(exif);
        }
        auto image = Exiv2Library::openData(head);
        if (!image.get())
            return {};
        try {
            image->readMetadata();
        } catch (const std::exception&) {
            // Cut short: what was read before the end stays.
        }
        return factsOf(image->exifData());
    } catch (const std::exception&) {
        // A start of a file that exiv2 cannot read carries no facts.
        return {};
    }
}

} // namespace

ExifFacts exifFacts(const QByteArray& head, const QByteArray& pastHead, uint64_t pastHeadOffset)
{
    ExifFacts facts = exiv2Facts(head);
    if (HeifImage::looksLikeHeif(head.left(12))) {
        ReadParts file(head, pastHead, qint64(pastHeadOffset));
        if (HeifImage::primaryHasOwnTransform(file))
            facts.orientation = 1;
    }
    return facts;
}

} // namespace vornakel::CameraFileHead
