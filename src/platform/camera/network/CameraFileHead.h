#pragma once

// What a network backend reads from the first bytes of a camera file, through exiv2: the largest embedded JPEG
// (a RAW file's preview), and the orientation and shooting settings its EXIF records. Bytes that exiv2 cannot
// read give none. Any thread; exiv2 is slow enough that callers keep it off the main thread.

#include "platform/camera/VKLCamera.h"

#include <QByteArray>

#include <optional>

namespace vornakel::CameraFileHead {

std::optional<QByteArray> largestEmbeddedJpeg(const QByteArray& head);

struct ExifFacts {
    std::optional<int> orientation; // 1 … 8
    std::optional<VKLShootingData> shooting; // none when the EXIF records no setting
};
// A HEIF file's facts also take its item descriptions ('meta') into account: where the primary image carries its
// own rotation or mirroring, the orientation is 1, as the images decoded from it already show it turned. Phones
// write 'meta' after megabytes of image data, past any head: `pastHead` is then the range `heifMetaRange` named,
// read from `pastHeadOffset` on.
ExifFacts exifFacts(const QByteArray& head, const QByteArray& pastHead = {}, uint64_t pastHeadOffset = 0);

// A part of a camera file to read.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};
// More than any camera's or phone's item descriptions take; a HEIF file's read past its head reads no more.
inline constexpr uint64_t kHeifMetaRead = 1024 * 1024;
// For the head of a HEIF file that does not hold its 'meta' box whole: the one range past the head that holds it,
// found by following the top-level box headers in the head (an 'mdat' of any size skipped by its size). It starts
// at the 'meta' box, or at the first box past the head when the head does not reach its header, and is at most
// kHeifMetaRead long, and within the file where its size is known (not 0). None when the file is not HEIF, the
// head holds its 'meta', or the headers say nothing more (damaged, or ending with the file).
std::optional<ByteRange> heifMetaRange(const QByteArray& head, uint64_t fileSize);

} // namespace vornakel::CameraFileHead
