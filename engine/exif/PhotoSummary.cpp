// The summary of a photo for views of many photos: the segments walked and the directories
// followed as the JPEG and TIFF readers do (ExifJpegReader.cpp, ExifTiffReader.cpp), so that a
// summary agrees with what opening the photo shows, but with every bit of state local to the
// call and only the few entries a summary needs decoded.
#include "PhotoSummary.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ByteStream.h"
#include "Exif.h"

namespace Exif {
namespace {

constexpr std::uint16_t kSOI = 0xFFD8, kAPP1 = 0xFFE1, kSOS = 0xFFDA, kFill = 0xFFFF;

// Where the EXIF segment may begin: cameras put it first, other programs behind a JFIF header,
// an XMP packet or a colour profile, all well inside this. Segments that begin later are not
// looked at, so with the EXIF segment itself (at most 64 KiB) no more than about 320 KiB of a
// file are ever needed, however large it is or however many segments it holds.
constexpr std::uint64_t kSegmentsWithin = 256 * 1024;

// The TIFF block of the EXIF segment, from its header to the segment's end (clipped to the
// file), read in place in the block's byte order. Offsets are the block's own, as its
// directories give them; whatever lies outside the block reads as zeros.
class TiffBlock {
public:
    TiffBlock(ByteStream& file, std::uint64_t begin, std::uint64_t end)
        : file_(file), begin_(begin), size_(end - begin) {
        // As the engine reads it: anything but "MM" is taken as little-endian.
        bigEndian_ = inside(0, 2) && file_.readU16LE() == kBigEndian;
    }

    bool contains(std::uint64_t at, std::uint64_t n) const {
        return at <= size_ && n <= size_ - at;
    }
    std::uint8_t u8(std::uint64_t at) { return inside(at, 1) ? file_.readByte() : 0; }
    std::uint16_t u16(std::uint64_t at) {
        if (!inside(at, 2))
            return 0;
        return bigEndian_ ? file_.readU16BE() : file_.readU16LE();
    }
    std::uint32_t u32(std::uint64_t at) {
        if (!inside(at, 4))
            return 0;
        if (!bigEndian_)
            return file_.readU32LE();
        const std::uint32_t high = file_.readU16BE();
        return high << 16 | file_.readU16BE();
    }
    // The n bytes at `at`; nothing when they do not all lie inside the block, so never more
    // than one segment holds.
    std::vector<std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) {
        if (!inside(at, n))
            return {};
        std::vector<std::uint8_t> out(n);
        out.resize(file_.readInto(out.data(), n));
        return out;
    }

private:
    // Moves to `at` when [at, at + n) lies inside the block.
    bool inside(std::uint64_t at, std::uint64_t n) {
        if (!contains(at, n))
            return false;
        file_.seek(begin_ + at);
        return true;
    }

    ByteStream& file_;
    std::uint64_t begin_, size_;
    bool bigEndian_ = false;
};

// One directory entry with where its value lies in the block.
struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t valueAt = 0;
    std::uint64_t length = 0; // bytes of the value: the type's size times the count
};

enum Directory { Zeroth, ExifDir, Gps, Interop, First, kDirectories };

Directory directoryOf(std::uint16_t pointerTag) {
    switch (pointerTag) {
    case 0x8769: return ExifDir;
    case 0x8825: return Gps;
    default: return Interop;
    }
}

// The entries a summary takes, each the first of its tag with a value, as the engine's tables
// keep them.
struct Found {
    std::optional<Entry> orientation;
    std::optional<Entry> thumbnailOffset, thumbnailLength;
    std::array<std::optional<Entry>, 7> gps; // by tag, 0x01 to 0x06
};

// Follows the directories as ReadTIFF does: each kind of directory is read once, by the first
// pointer met that leads to it, and no offset is read twice, so loops and repeated pointers end.
// Pointers are followed from any directory, as the engine follows them.
class DirectoryWalk {
public:
    explicit DirectoryWalk(TiffBlock& tiff) : tiff_(tiff) {}

    Found walk() {
        const std::uint64_t zeroth = tiff_.u32(4);
        const std::uint64_t linkAt = read(zeroth, Zeroth);
        // The 0th IFD claims the Exif and GPS directories even when it points at neither.
        done_[ExifDir] = done_[Gps] = true;
        const std::uint32_t link = tiff_.contains(linkAt, 4) ? tiff_.u32(linkAt) : 0;
        if (link > 0)
            read(link, First);
        return found_;
    }

private:
    // Reads the directory at `start` as `kind`; where its entries end (its link to the next).
    std::uint64_t read(std::uint64_t start, Directory kind) {
        if (done_[kind])
            return start + 2;
        done_[kind] = true;
        // A directory cannot start inside the 8-byte header.
        const bool readable = start >= 8 && tiff_.contains(start, 2) &&
                              std::find(seen_.begin(), seen_.end(), start) == seen_.end();
        if (readable)
            seen_.push_back(start);
        std::uint64_t count = readable ? tiff_.u16(start) : 0;
        // A directory whose entries run past the block is garbage; the 0th IFD of a cut-off
        // block is read as far as it goes.
        if (kind != Zeroth && !tiff_.contains(start, 2 + 12 * count))
            count = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // count 2 + 12 bytes per entry: tag 2, type 2, count 4, value or offset 4
            const std::uint64_t at = start + 2 + 12 * i;
            if (!tiff_.contains(at, 12))
                break;
            const std::uint16_t tag = tiff_.u16(at);
            Entry e;
            e.type = tiff_.u16(at + 2);
            e.count = tiff_.u32(at + 4);
            if (IsPointerTag(tag)) {
                // A pointer stored as one SHORT holds its offset in the field's first two bytes.
                const bool shortPointer = (e.type == SHORT || e.type == SSHORT) && e.count == 1;
                read(shortPointer ? tiff_.u16(at + 8) : tiff_.u32(at + 8), directoryOf(tag));
                continue;
            }
            e.length = std::uint64_t{DataLength(e.type)} * e.count;
            e.valueAt = e.length <= 4 ? at + 8 : tiff_.u32(at + 8);
            // A value outside the block is no EXIF data: the engine leaves such an entry out.
            if (!tiff_.contains(e.valueAt, e.length))
                continue;
            take(kind, tag, e);
        }
        return start + 2 + 12 * count;
    }

    void take(Directory kind, std::uint16_t tag, const Entry& e) {
        std::optional<Entry>* slot = nullptr;
        if (kind == Zeroth && tag == 0x0112)
            slot = &found_.orientation;
        else if (kind == First && tag == 0x0201)
            slot = &found_.thumbnailOffset;
        else if (kind == First && tag == 0x0202)
            slot = &found_.thumbnailLength;
        else if (kind == Gps && tag >= 0x01 && tag <= 0x06)
            slot = &found_.gps[tag];
        if (slot && !*slot && e.count > 0)
            *slot = e;
    }

    TiffBlock& tiff_;
    std::array<bool, kDirectories> done_{};
    std::vector<std::uint64_t> seen_; // the offsets of the directories read, at most five
    Found found_;
};

// Where the EXIF segment's TIFF block lies in the file, found as the JPEG reader finds it: the
// first APP1 segment that says "Exif" and has room for a TIFF header, from the header to the
// segment's end or the file's. Nothing when a word that is no marker, a segment that does not
// fit, or the scan comes first.
std::optional<std::pair<std::uint64_t, std::uint64_t>> exifBlock(ByteStream& file) {
    const std::uint64_t size = file.size();
    for (std::uint64_t at = 2; at + 2 < size && at < kSegmentsWithin;) {
        file.seek(at);
        const std::uint16_t marker = file.readU16BE();
        if ((marker >> 8) != 0xFF || marker == kSOS)
            return std::nullopt;
        if (marker == kFill) { // fill bytes: the second FF may begin the marker
            ++at;
            continue;
        }
        const std::uint16_t length = file.readU16BE();
        const std::uint64_t end = at + 2 + length;
        if (marker == kAPP1 && length >= 2) {
            const std::uint64_t clippedEnd = std::min(end, size);
            // marker 2 + length 2 + "Exif" 4 + two more identifier bytes + TIFF header 8
            std::uint8_t id[4] = {};
            file.seek(at + 4);
            if (clippedEnd - at >= 18 && file.readInto(id, 4) == 4 &&
                std::equal(id, id + 4, "Exif"))
                return std::pair{at + 10, clippedEnd};
        }
        if (length < 2 || end > size)
            return std::nullopt;
        at = end;
    }
    return std::nullopt;
}

std::optional<double> rationalAt(TiffBlock& tiff, const Entry& e, std::uint64_t i) {
    if (e.length < 8 * (i + 1))
        return std::nullopt;
    const std::uint32_t num = tiff.u32(e.valueAt + 8 * i);
    const std::uint32_t den = tiff.u32(e.valueAt + 8 * i + 4);
    if (den == 0)
        return std::nullopt;
    return double(num) / den;
}

// The first byte of a reference's value; 0 when it has none.
std::uint8_t letterOf(TiffBlock& tiff, const std::optional<Entry>& e) {
    return e && e->length > 0 ? tiff.u8(e->valueAt) : 0;
}

// Degrees, minutes and seconds signed by their reference, as GpsPositionOfTables reads them.
std::optional<double> coordinate(TiffBlock& tiff, const std::optional<Entry>& value,
                                 const std::optional<Entry>& ref, char positive, char negative,
                                 double limit) {
    if (!value)
        return std::nullopt;
    const auto d = rationalAt(tiff, *value, 0), m = rationalAt(tiff, *value, 1),
               s = rationalAt(tiff, *value, 2);
    const std::uint8_t letter = letterOf(tiff, ref);
    if (!d || !m || !s || (letter != positive && letter != negative))
        return std::nullopt;
    const double degrees = *d + *m / 60 + *s / 3600;
    if (degrees > limit)
        return std::nullopt;
    return letter == negative ? -degrees : degrees;
}

// The one whole number an entry holds; none for a negative one or any other kind of value.
std::optional<std::uint32_t> singleNumber(TiffBlock& tiff, const Entry& e) {
    if (e.count != 1)
        return std::nullopt;
    std::int64_t v = 0;
    switch (e.type) {
    case BYTE: v = tiff.u8(e.valueAt); break;
    case SHORT: v = tiff.u16(e.valueAt); break;
    case LONG: v = tiff.u32(e.valueAt); break;
    case SBYTE: v = static_cast<std::int8_t>(tiff.u8(e.valueAt)); break;
    case SSHORT: v = static_cast<std::int16_t>(tiff.u16(e.valueAt)); break;
    case SLONG: v = static_cast<std::int32_t>(tiff.u32(e.valueAt)); break;
    default: return std::nullopt;
    }
    if (v < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::vector<std::uint8_t> thumbnailOf(TiffBlock& tiff, const Found& found) {
    if (!found.thumbnailOffset || !found.thumbnailLength)
        return {};
    const auto offset = singleNumber(tiff, *found.thumbnailOffset);
    const auto length = singleNumber(tiff, *found.thumbnailLength);
    // An offset of 0 is the TIFF header. A thumbnail that runs past the segment is cut off or
    // lies in the image data; one without SOI is no JPEG.
    if (!offset || !length || *offset == 0 || *length < 2 || !tiff.contains(*offset, *length) ||
        tiff.u8(*offset) != 0xFF || tiff.u8(*offset + 1) != 0xD8)
        return {};
    return tiff.bytes(*offset, *length);
}

PhotoSummary summarize(ByteStream& file) {
    PhotoSummary summary;
    file.seek(0);
    summary.isJpeg = file.readU16BE() == kSOI;
    if (!summary.isJpeg)
        return summary;
    const auto block = exifBlock(file);
    if (!block)
        return summary;
    TiffBlock tiff(file, block->first, block->second);
    const Found found = DirectoryWalk(tiff).walk();

    if (found.orientation) {
        const auto v = singleNumber(tiff, *found.orientation);
        if (v && *v >= 1 && *v <= 8)
            summary.orientation = static_cast<int>(*v);
    }
    summary.thumbnail = thumbnailOf(tiff, found);

    const auto& gps = found.gps;
    const auto latitude = coordinate(tiff, gps[0x02], gps[0x01], 'N', 'S', 90);
    const auto longitude = coordinate(tiff, gps[0x04], gps[0x03], 'E', 'W', 180);
    if (latitude && longitude) {
        summary.latitude = latitude;
        summary.longitude = longitude;
    }
    if (gps[0x06]) {
        const auto metres = rationalAt(tiff, *gps[0x06], 0);
        // Without a reference the altitude is above sea level.
        const std::uint8_t ref = letterOf(tiff, gps[0x05]);
        if (metres && ref <= 1)
            summary.altitude = ref == 1 ? -*metres : *metres;
    }
    return summary;
}

} // namespace

PhotoSummary ReadPhotoSummary(const std::string& path) {
    ByteStream file;
    // Opened as the engine opens photos: without blocking, and refused unless a regular file.
    // The stream reads on demand; asking first for the last byte of the head that holds the
    // EXIF segment of nearly every photo (SOI, maybe a JFIF header, a whole APP1 segment)
    // has it read in one piece, instead of a piece and then a larger one.
    file.openFile(path, /*hashed*/ false);
    constexpr std::uint64_t kHead = 64 * 1024 + 1024;
    if (file.size() > 0) {
        file.seek(std::min(file.size(), kHead) - 1);
        file.readByte();
    }
    return summarize(file);
}

PhotoSummary ReadPhotoSummary(std::span<const std::uint8_t> bytes) {
    ByteStream memory;
    memory.assign(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return summarize(memory);
}

} // namespace Exif
