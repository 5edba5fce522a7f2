#include "platform/imaging/HeifImage.h"
#include "samplecamera/HeifFileBuilder.h"
#include "samplecamera/SampleCameraGenerator.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace vornakel {
namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A turned shot in a HEIF file, as the sample camera writes one: upright pixels, a thumbnail and EXIF.
TEST(HeifImage, DecodesTheImageTheThumbnailAndTheExif)
{
    QTemporaryDir card;
    tools::SampleCameraSpec spec;
    spec.outputFolder = card.path();
    spec.shots = 3; // three shots or more always include a turned one
    spec.days = 1;
    spec.rawShare = 0;
    spec.imageExtension = QStringLiteral("HEIC");
    spec.imageSize = QSize(320, 240);
    const auto written = tools::generateSampleCamera(spec);
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    for (const tools::SampleShot& shot : written.shots) {
        SCOPED_TRACE(shot.jpegPath.toStdString());
        const QByteArray data = contentsOf(shot.jpegPath);
        ASSERT_TRUE(HeifImage::looksLikeHeif(data));
        const QSize upright = shot.orientation == 1 ? shot.pixelSize : shot.pixelSize.transposed();
        const Result<QImage> image = HeifImage::decodePrimary(data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), upright);
        EXPECT_EQ(HeifImage::decodePrimary(data, 100)->size(), upright.scaled(100, 100, Qt::KeepAspectRatio));
        const Result<QImage> thumbnail = HeifImage::decodeThumbnail(data);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 160);

        const auto tiff = HeifImage::exifTiff(data);
        ASSERT_TRUE(tiff);
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff->constData()), uint32_t(tiff->size()));
        const auto date = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        ASSERT_NE(date, exif.end());
        EXPECT_EQ(QString::fromStdString(date->toString()), shot.captureTime.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
    }
}

TEST(HeifImage, OtherOrDamagedDataGivesNothing)
{
    QTemporaryDir card;
    tools::SampleCameraSpec spec;
    spec.outputFolder = card.path();
    spec.shots = 1;
    spec.days = 1;
    spec.rawShare = 0;
    spec.imageExtension = QStringLiteral("HIF");
    const auto written = tools::generateSampleCamera(spec);
    ASSERT_TRUE(written.ok());
    const QByteArray heif = contentsOf(written.shots.front().jpegPath);
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"nothing", QByteArray()},
        {"JPEG", QByteArrayLiteral("\xff\xd8\xff\xe0 not much more")},
        {"a QuickTime movie's start", QByteArrayLiteral("\0\0\0\x14" "ftypqt  \0\0\0\0")},
        {"HEIF cut after its header", heif.left(40)},
        {"HEIF cut in half", heif.left(heif.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(HeifImage::decodePrimary(c.data));
        EXPECT_FALSE(HeifImage::decodeThumbnail(c.data));
    }
    EXPECT_FALSE(HeifImage::looksLikeHeif(cases[2].data));
}

// Reads of a file in memory, counted, to show how much of it a search touched.
class CountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    qint64 bytesRead = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = QBuffer::readData(data, maxSize);
        bytesRead += std::max<qint64>(count, 0);
        return count;
    }
};

// Cameras write the item descriptions ('meta') before the image data; some phones write them after it, behind
// megabytes of 'mdat'. The rotation is found in either, with reads that skip the image data instead of a larger
// window, and a damaged layout gives no rotation rather than a wrong one.
TEST(HeifImage, FindsThePrimaryImagesOwnRotationWhereverTheDescriptionsLie)
{
    const auto file = [](int rotation, const tools::HeifLayout& layout) {
        tools::HeifItem image;
        image.id = 1;
        image.data = QByteArray(4000, 'x'); // never decoded here
        image.spatialExtent = QSize(128, 64);
        image.rotation = rotation;
        return tools::buildHeif(1, {image}, layout);
    };
    const tools::HeifLayout phone{.metaLast = true, .fillerBeforeData = 1600 * 1000};
    const QByteArray turnedPhoneFile = file(270, phone);
    const qsizetype mdatAt = 24; // behind 'ftyp'
    ASSERT_EQ(turnedPhoneFile.mid(mdatAt + 4, 4), "mdat");
    // The same file with its 'mdat' size in the 64-bit form.
    QByteArray largeSizeMdat = turnedPhoneFile;
    const quint64 mdatSize = qFromBigEndian<quint32>(turnedPhoneFile.constData() + mdatAt) + 8;
    char largeSize[8];
    qToBigEndian(mdatSize, largeSize);
    largeSizeMdat.replace(mdatAt, 8, QByteArray::fromHex("000000016d646174") + QByteArray(largeSize, 8));
    // The 'mdat' claiming more than the file holds: its end, and whatever follows, cannot be found.
    QByteArray overlongMdat = turnedPhoneFile;
    overlongMdat.replace(mdatAt, 4, QByteArray::fromHex("7fffffff"));
    const struct {
        const char* what;
        QByteArray data;
        bool ownTransform;
    } cases[] = {
        {"turned, descriptions first", file(270, {}), true},
        {"turned, descriptions behind 1.6 MB of image data", turnedPhoneFile, true},
        {"not turned, descriptions behind 1.6 MB of image data", file(0, phone), false},
        {"turned, behind an 'mdat' with a 64-bit size", largeSizeMdat, true},
        {"turned, behind an 'mdat' longer than the file", overlongMdat, false},
        {"turned, cut inside the descriptions", turnedPhoneFile.left(turnedPhoneFile.size() - 10), false},
        {"a JPEG", QByteArrayLiteral("\xff\xd8\xff\xe0 not much more"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray data = c.data;
        CountingBuffer device(&data);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_EQ(HeifImage::primaryHasOwnTransform(device), c.ownTransform);
        EXPECT_LT(device.bytesRead, 64 * 1024) << "the image data was read";
    }
}

qint64 peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

tools::HeifItem codedItem(uint32_t id, const QImage& picture)
{
    const std::optional<tools::HevcPicture> coded = tools::encodeHevc(picture);
    tools::HeifItem item;
    item.id = id;
    if (coded) {
        item.data = coded->data;
        item.hevcConfiguration = coded->configuration;
    }
    item.spatialExtent = picture.size();
    return item;
}

// Images whose decoding would allocate more than any camera image needs are refused before libheif allocates
// anything, measured on what is really drawn: an overlay's canvas, not the size the overlay claims.
TEST(HeifImage, RefusesImagesLargerThanThePixelLimitBeforeDecoding)
{
    QImage small(64, 64, QImage::Format_RGB888);
    small.fill(Qt::gray);
    tools::HeifItem huge = codedItem(1, small);
    huge.spatialExtent = QSize(20000, 20000);
    tools::HeifItem grid;
    grid.id = 1;
    grid.type = QByteArrayLiteral("grid");
    grid.inItemData = true;
    // Version 0, 32-bit fields, one tile, a canvas of 30,000 × 30,000.
    grid.data = QByteArray::fromHex("00010000") + QByteArray::fromHex("00007530") + QByteArray::fromHex("00007530");
    grid.spatialExtent = QSize(64, 64);
    grid.derivedFrom = {2};
    tools::HeifItem tile = codedItem(2, small);

    QFile seed(QStringLiteral(VKL_IMAGE_SEEDS_DIR "/overlay-canvas-bomb.heic"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"an overlay drawn on a 50,000-pixel square canvas", tools::overlayCanvasBomb()},
        {"the same file kept among the fuzz seeds", seed.readAll()},
        {"a grid on a 30,000-pixel square canvas", tools::buildHeif(1, {grid, tile})},
        {"an image that claims 20,000 × 20,000 pixels", tools::buildHeif(1, {huge})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(HeifImage::looksLikeHeif(c.data));
        const qint64 before = peakResidentKilobytes();
        const Result<QImage> decoded = HeifImage::decodePrimary(c.data, 160);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), Error(HeifImage::errorDomain(), HeifImage::kRefused));
        const QString message = decoded.error().message;
        EXPECT_TRUE(message.contains(QStringLiteral("too large to decode"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("at most 200 megapixels"))) << message.toStdString();
        // Nothing near the size of the canvas was ever held.
        EXPECT_LT(peakResidentKilobytes() - before, 256 * 1024);
    }
}

// libheif stops the whole program (an assertion) when a grid or overlay is built from an item that is no coded
// image; such files are refused before it decodes anything.
TEST(HeifImage, RefusesDerivedImagesBuiltFromPartsThatAreNoImages)
{
    QImage small(64, 64, QImage::Format_RGB888);
    small.fill(Qt::gray);
    tools::HeifItem grid;
    grid.id = 1;
    grid.type = QByteArrayLiteral("grid");
    grid.inItemData = true;
    grid.data = QByteArray::fromHex("00000000") + QByteArray::fromHex("00400040");
    grid.spatialExtent = QSize(64, 64);
    tools::HeifItem unknown = codedItem(2, small);
    unknown.type = QByteArrayLiteral("hvc0");
    tools::HeifItem nested = grid;
    nested.id = 3;

    QFile seed(QStringLiteral(VKL_IMAGE_SEEDS_DIR "/overlay-of-an-unknown-item.heic"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    QFile pastItsBox(QStringLiteral(VKL_IMAGE_SEEDS_DIR "/overlay-with-a-reference-past-its-box.heic"));
    ASSERT_TRUE(pastItsBox.open(QIODevice::ReadOnly));
    tools::HeifItem ofUnknown = grid;
    ofUnknown.derivedFrom = {2};
    tools::HeifItem ofMissing = grid;
    ofMissing.derivedFrom = {7};
    tools::HeifItem ofGrid = grid;
    ofGrid.derivedFrom = {3};
    nested.derivedFrom = {2};
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"an overlay of an item of unknown type (found by the fuzzer)", seed.readAll()},
        {"the same with its reference's length running past the reference list (found by the fuzzer)", pastItsBox.readAll()},
        {"a grid of an item of unknown type", tools::buildHeif(1, {ofUnknown, unknown})},
        {"a grid of an item that is not there", tools::buildHeif(1, {ofMissing})},
        {"a grid of a grid", tools::buildHeif(1, {ofGrid, nested, unknown})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<QImage> decoded = HeifImage::decodePrimary(c.data, 160);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().domain, HeifImage::errorDomain());
        EXPECT_FALSE(decoded.error().message.isEmpty());
    }
}

// Cameras pad a thumbnail to whole coding blocks and leave no crop on it: the picture is the top-left part of
// the thumbnail in the primary image's shape, and the padding (a green band once decoded) is left out.
TEST(HeifImage, CutsAPaddedThumbnailToThePrimaryImagesCleanShape)
{
    const auto padded = [](QSize coded, int pictureHeight) {
        QImage image(coded, QImage::Format_RGB888);
        image.fill(QColor(0, 160, 0));
        for (int y = 0; y < pictureHeight; ++y)
            for (int x = 0; x < coded.width(); ++x)
                image.setPixelColor(x, y, QColor(200, 40, 40));
        return image;
    };
    // A 3:2 picture coded at 320 × 320 with a crop to 320 × 213, centred 53.5 pixels above the coded centre.
    tools::HeifItem primary = codedItem(1, padded(QSize(320, 320), 213));
    primary.cleanAperture = std::array<uint32_t, 8>{320, 1, 213, 1, 0, 1, uint32_t(-107), 2};
    tools::HeifItem thumbnail = codedItem(2, padded(QSize(160, 160), 107));
    thumbnail.thumbnailOf = 1;
    const QByteArray file = tools::buildHeif(1, {primary, thumbnail});

    const Result<QImage> image = HeifImage::decodePrimary(file);
    ASSERT_TRUE(image) << image.error().message.toStdString();
    EXPECT_EQ(image->size(), QSize(320, 213));
    const Result<QImage> decoded = HeifImage::decodeThumbnail(file);
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded->size(), QSize(160, 107));
    const QColor bottom = decoded->pixelColor(80, decoded->height() - 1);
    EXPECT_GT(bottom.red(), bottom.green()) << "the padding is still there";
}

} // namespace
} // namespace vornakel
