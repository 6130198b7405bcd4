#pragma once

// What a view of many photos shows of each one: the EXIF thumbnail, the orientation and the GPS
// position, read fast and from any thread. Unlike AnalyzeExif, which fills the process-wide
// engine state and renders the whole listing, a summary keeps nothing outside the call, so
// several threads may read photos at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Exif {

struct PhotoSummary {
    // The JPEG thumbnail of the 1st IFD (JPEGInterchangeFormat and JPEGInterchangeFormatLength),
    // byte for byte; empty when there is none, when it does not lie wholly inside the EXIF
    // segment or does not begin with the start-of-image marker.
    std::vector<std::uint8_t> thumbnail;
    // The 0th IFD's Orientation (0x0112), 1 to 8; 1 when absent or any other value.
    int orientation = 1;
    // Signed decimal degrees, north and east positive, computed as GpsPositionOfTables does;
    // both or neither. None when either is absent, has a zero denominator, a reference other
    // than N/S or E/W, or lies beyond ±90° or ±180°.
    std::optional<double> latitude, longitude;
    // Metres, negative below sea level; none when absent, with a zero denominator, or with a
    // reference other than 0 (above sea level) or 1 (below).
    std::optional<double> altitude;
    // The file begins with the start-of-image marker.
    bool isJpeg = false;
};

// Reads only the start of the file, where its segments up to and including the EXIF segment
// lie (about 64 KiB of a camera's photo), never the whole image data. A file that is no JPEG or
// has no EXIF block gives a summary with what it has; an EngineError when the file cannot be
// opened or is not a regular file.
PhotoSummary ReadPhotoSummary(const std::string& path);
// The same from bytes in memory.
PhotoSummary ReadPhotoSummary(std::span<const std::uint8_t> bytes);

} // namespace Exif
