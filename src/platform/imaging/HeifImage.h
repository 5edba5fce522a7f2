#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

#include "platform/core/Result.h"

#include <optional>

namespace vornakel::HeifImage {

// Larger than any camera's image: a file whose image, canvas or tile is larger is refused before anything is
// allocated for it.
inline constexpr qint64 kMaxPixels = 200LL * 1000 * 1000;

// Why there is no image: the error's code says which way it failed, its message says it in words.
inline QString errorDomain() { return appIdentifierPrefix() + QStringLiteral(".heif-image"); }
enum ErrorCode {
    kNotHeif = 1,      // not a HEIF file libheif reads
    kNoSuchImage = 2,  // no primary image, or no thumbnail
    kRefused = 3,      // damaged, or larger than kMaxPixels
    kDecodeFailed = 4, // libheif could not decode it
};

// A decoded image, or why there is none.
using Decoded = Result<QImage>;

// Whether the data starts like a HEIF file (an "ftyp" box naming a HEIF brand).
bool looksLikeHeif(const QByteArray& data);

// The primary image, turned upright as the file says; no image when the data is not a HEIF file libheif decodes
// or the image is larger than kMaxPixels (measured on the canvas and tiles it is built from, not on the size the
// file claims for it). With `maxPixelSize` > 0 the result is scaled to fit a square of that side.
Decoded decodePrimary(const QByteArray& data, int maxPixelSize = 0);
// The primary image's first embedded thumbnail, upright and cut to the picture the primary image shows (an
// encoder's padding left out); no image when there is none or it does not decode.
Decoded decodeThumbnail(const QByteArray& data);
// Whether the primary image of the HEIF file open in `file` carries its own rotation or mirroring ('irot',
// 'imir'), which the images decoded here already have applied. Reads only the file's box headers and its item
// descriptions, wherever they lie.
bool primaryHasOwnTransform(QIODevice& file);
// The primary image's size as it is shown (after its own rotation); none when libheif does not read the file.
std::optional<QSize> primarySize(const QByteArray& data);
// The primary image's EXIF block as TIFF data (from its byte-order mark on), for an EXIF reader; none when the
// file has none. exiv2 finds EXIF only in some layouts of a HEIF file's item locations; libheif reads them all.
std::optional<QByteArray> exifTiff(const QByteArray& data);

} // namespace vornakel::HeifImage
