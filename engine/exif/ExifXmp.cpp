// The XMP packet of the open file: its segments as the JPEG walk found them, the copies of the
// position it holds, and the packet written back following the GPS IFD.
#include "Exif.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ExifDetails.h"

namespace Exif {
namespace {

// Segment payloads begin with their namespace and a zero byte.
constexpr std::string_view kMainId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtendedId{"http://ns.adobe.com/xmp/extension/\0", 35};
// An extended segment: its id, the packet's MD5 as 32 hex digits, the packet's length and this
// piece's offset in it (4 bytes each, big-endian), then the piece.
constexpr std::size_t kGuidLength = 32;
constexpr std::size_t kExtendedHead = kExtendedId.size() + kGuidLength + 8;
// What a segment holds behind its marker and length field.
constexpr std::size_t kMaxPayload = 65533;

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The payload of a segment: its bytes behind the marker and the length.
std::string_view payloadOf(const XmpSegment& s) {
    return textOf(TrailStream.view(s.at + 4, s.length - 4));
}

std::uint32_t bigEndian(std::string_view b) {
    return std::uint32_t(std::uint8_t(b[0])) << 24 | std::uint32_t(std::uint8_t(b[1])) << 16 |
           std::uint32_t(std::uint8_t(b[2])) << 8 | std::uint32_t(std::uint8_t(b[3]));
}

// The main packet and the extended packet it names, as the segments hold them.
struct Packets {
    std::optional<std::size_t> main; // index in XmpSegments
    std::string mainText;
    Xmp::Packet mainPacket;
    std::string guid;                 // the extended packet the main one names
    std::vector<std::size_t> pieces;  // its segments
    std::optional<std::string> extendedText; // whole, when every piece is there
    Xmp::Packet extendedPacket;
};

Packets collect() {
    Packets p;
    for (std::size_t i = 0; i < XmpSegments.size() && !p.main; ++i)
        if (!XmpSegments[i].extended)
            p.main = i;
    if (!p.main)
        return p;
    p.mainText = std::string(payloadOf(XmpSegments[*p.main]).substr(kMainId.size()));
    p.mainPacket = Xmp::Parse(p.mainText);
    for (const Xmp::Property& q : p.mainPacket.properties)
        if (q.topLevel() && q.name().is(Xmp::kNote, "HasExtendedXMP"))
            p.guid = q.value;
    if (p.guid.size() != kGuidLength)
        return p;
    // The pieces may come in any order; together they must cover the packet exactly.
    std::uint64_t declared = 0, held = 0;
    for (std::size_t i = 0; i < XmpSegments.size(); ++i) {
        const std::string_view payload = payloadOf(XmpSegments[i]);
        if (!XmpSegments[i].extended || payload.substr(kExtendedId.size(), kGuidLength) != p.guid)
            continue;
        p.pieces.push_back(i);
        declared = bigEndian(payload.substr(kExtendedId.size() + kGuidLength, 4));
        held += payload.size() - kExtendedHead;
    }
    // Never more memory than the pieces hold.
    if (p.pieces.empty() || declared != held)
        return p;
    std::string whole(declared, '\0');
    std::vector<bool> covered(declared, false);
    for (std::size_t i : p.pieces) {
        const std::string_view payload = payloadOf(XmpSegments[i]);
        const std::uint64_t offset = bigEndian(payload.substr(kExtendedId.size() + kGuidLength + 4, 4));
        const std::string_view piece = payload.substr(kExtendedHead);
        if (bigEndian(payload.substr(kExtendedId.size() + kGuidLength, 4)) != declared ||
            offset > declared || piece.size() > declared - offset)
            return p;
        for (std::size_t k = 0; k < piece.size(); ++k) {
            if (covered[offset + k])
                return p;
            covered[offset + k] = true;
        }
        whole.replace(offset, piece.size(), piece);
    }
    p.extendedText = std::move(whole);
    p.extendedPacket = Xmp::Parse(*p.extendedText);
    return p;
}

std::vector<std::uint8_t> segment(std::string_view id, std::string_view payload) {
    if (id.size() + payload.size() > kMaxPayload)
        throw EngineError("XMP データが JPEG のセグメントに収まる大きさを超えるため保存できません。"
                          "ファイルは変更していません。");
    const std::size_t length = 2 + id.size() + payload.size();
    std::vector<std::uint8_t> out = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)};
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The extended packet cut into the segments that carry it, under its new name.
std::vector<std::uint8_t> extendedSegments(const std::string& text, const std::string& guid) {
    constexpr std::size_t kPiece = kMaxPayload - kExtendedHead;
    std::vector<std::uint8_t> out;
    for (std::size_t offset = 0; offset < text.size() || offset == 0; offset += kPiece) {
        std::string head = guid;
        for (std::uint32_t v : {static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(offset)})
            for (int shift = 24; shift >= 0; shift -= 8)
                head += static_cast<char>(v >> shift);
        const std::vector<std::uint8_t> one =
            segment(kExtendedId, head + text.substr(offset, kPiece));
        out.insert(out.end(), one.begin(), one.end());
        if (text.empty())
            break;
    }
    return out;
}

std::optional<double> rationalAt(const IFDRec& e, std::size_t i) {
    const std::span<const std::uint8_t> raw = e.Raw;
    if (raw.size() < 8 * (i + 1))
        return std::nullopt;
    const std::uint32_t num = Num32(ByteToInt32(raw.subspan(8 * i)));
    const std::uint32_t den = Num32(ByteToInt32(raw.subspan(8 * i + 4)));
    if (den == 0)
        return std::nullopt;
    return double(num) / den;
}

const IFDRec* gpsEntry(std::uint16_t tag) {
    for (const IFDRec& e : IFDG)
        if (e.IDX == tag && Num32(e.Count) > 0)
            return &e;
    return nullptr;
}

char refLetter(std::uint16_t tag) {
    const IFDRec* e = gpsEntry(tag);
    return e && !e->Raw.empty() ? static_cast<char>(e->Raw[0]) : '\0';
}

// What the packet follows: the GPS IFD as it is now.
std::optional<Xmp::Target> targetOfTables() {
    Xmp::Target target;
    if (XmpGps == XmpChange::RemovePosition)
        target.kind = Xmp::Target::RemovePosition;
    else if (XmpGps == XmpChange::RemoveLocation)
        target.kind = Xmp::Target::RemoveLocation;
    if (XmpGps != XmpChange::Position)
        return target;
    const std::optional<Xmp::Copy> position = GpsPositionOfTables();
    if (!position)
        return std::nullopt; // a GPS IFD without room for a position: nothing to follow
    target.latitude = position->latitude;
    target.longitude = position->longitude;
    if (const IFDRec* e = gpsEntry(0x06); e && e->Raw.size() >= 8 && position->altitude) {
        target.altitude = std::to_string(Num32(ByteToInt32(std::span(e->Raw)))) + "/" +
                          std::to_string(Num32(ByteToInt32(std::span(e->Raw).subspan(4))));
        target.belowSeaLevel = *position->altitude < 0;
    }
    return target;
}

// The packet with the edits made, or nothing when they change nothing; a result that is no
// longer well-formed (which would be a fault of this program, or a place name that XML cannot
// hold) is never written.
std::optional<std::string> edited(const std::string& text, const Xmp::Packet& packet,
                                  std::vector<Xmp::Edit> edits) {
    if (edits.empty())
        return std::nullopt;
    std::string out = Xmp::Apply(text, packet, std::move(edits));
    if (out == text)
        return std::nullopt;
    if (!Xmp::Parse(out).wellFormed) {
        WriteWarnings.push_back("XMP を書き換えられなかったため、XMP はそのまま保存しました");
        return std::nullopt;
    }
    return out;
}

// Why a packet that cannot be read was saved as it was, with what the write had to leave out.
std::string leftAlone(const std::string& problem) {
    std::string warning = "XMP が正しい XML ではないため (" + problem + ")、XMP はそのまま保存しました";
    if (XmpGps != XmpChange::None)
        warning += "。XMP に位置が残っているかもしれません";
    if (XmpPlace)
        warning += "。XMP の地名は書き込んでいません";
    return warning;
}

std::string fixed(double v, int decimals) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals).ptr;
    return std::string(buffer, end);
}

} // namespace

void NoteXmpSegment(std::uint64_t at, std::uint64_t length) {
    const std::string_view payload = textOf(TrailStream.view(at + 4, length - 4));
    if (payload.substr(0, kMainId.size()) == kMainId)
        XmpSegments.push_back({at, length, false});
    else if (payload.size() >= kExtendedHead && payload.substr(0, kExtendedId.size()) == kExtendedId)
        XmpSegments.push_back({at, length, true});
}

void RemoveLocation() {
    ExifDetails::NewTag05 = 9;
    UpdateGPS();
    XmpGps = XmpChange::RemoveLocation;
    XmpPlace.reset();
}

void SetXmpPlace(const Xmp::Place& place) {
    XmpPlace = place;
}

XmpReport ReadXmpPosition() {
    XmpReport report;
    report.present = !XmpSegments.empty();
    const Packets p = collect();
    if (!p.main)
        return report;
    if (!p.mainPacket.wellFormed) {
        report.problem = p.mainPacket.problem;
        return report;
    }
    report.copies = Xmp::PositionsIn(p.mainPacket);
    if (p.extendedText && p.extendedPacket.wellFormed)
        for (const Xmp::Copy& c : Xmp::PositionsIn(p.extendedPacket))
            report.copies.push_back(c);
    return report;
}

std::optional<Xmp::Copy> GpsPositionOfTables() {
    const IFDRec *lat = gpsEntry(0x02), *lon = gpsEntry(0x04);
    if (!lat || !lon)
        return std::nullopt;
    const auto degrees = [](const IFDRec& e) -> std::optional<double> {
        const auto d = rationalAt(e, 0), m = rationalAt(e, 1), s = rationalAt(e, 2);
        if (!d || !m || !s)
            return std::nullopt;
        return *d + *m / 60 + *s / 3600;
    };
    const auto latitude = degrees(*lat), longitude = degrees(*lon);
    if (!latitude || !longitude)
        return std::nullopt;
    Xmp::Copy position{Xmp::Holder::Exif, refLetter(0x01) == 'S' ? -*latitude : *latitude,
                       refLetter(0x03) == 'W' ? -*longitude : *longitude, std::nullopt};
    if (const IFDRec* alt = gpsEntry(0x06))
        if (const auto metres = rationalAt(*alt, 0)) {
            const IFDRec* ref = gpsEntry(0x05);
            const bool below = ref && !ref->Raw.empty() && ref->Raw[0] == 1;
            position.altitude = below ? -*metres : *metres;
        }
    return position;
}

double DistanceInMetres(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kEarthRadius = 6371008.8; // mean radius, metres
    constexpr double kRadian = 3.14159265358979323846 / 180;
    const double dLat = (lat2 - lat1) * kRadian, dLon = (lon2 - lon1) * kRadian;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRadian) * std::cos(lat2 * kRadian) * std::sin(dLon / 2) *
                         std::sin(dLon / 2);
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

std::string PositionText(const Xmp::Copy& position) {
    std::string text = fixed(position.latitude, 6) + ", " + fixed(position.longitude, 6);
    if (position.altitude)
        text += ", 高度 " + fixed(*position.altitude, 2) + " m";
    return text;
}

void AppendTrail() {
    WriteWarnings.clear();
    if (XmpGps == XmpChange::None && !XmpPlace) {
        ToStream.append(TrailStream);
        return;
    }
    Packets p = collect();
    // A photo without a main packet gets one of its own, in front of the kept segments: right
    // behind the EXIF block, where readers look for it.
    if (!p.main) {
        if (XmpPlace && !XmpPlace->empty())
            ToStream.write(segment(kMainId, Xmp::NewPacket(*XmpPlace)));
        ToStream.append(TrailStream);
        return;
    }
    std::vector<ByteStream::Splice> splices;
    if (!p.mainPacket.wellFormed) {
        WriteWarnings.push_back(leftAlone(p.mainPacket.problem));
    } else {
        const std::optional<Xmp::Target> target =
            XmpGps == XmpChange::None ? std::nullopt : targetOfTables();
        std::vector<Xmp::Edit> mainEdits;
        if (target)
            mainEdits = Xmp::Follow(p.mainText, p.mainPacket, *target);
        if (XmpPlace) {
            if (auto placeEdits = Xmp::PlaceEdits(p.mainText, p.mainPacket, *XmpPlace))
                mainEdits.insert(mainEdits.end(), placeEdits->begin(), placeEdits->end());
            else
                WriteWarnings.push_back("XMP に rdf:Description がないため、XMP の地名は書き込んでいません");
        }
        if (target && !p.guid.empty() && !p.extendedText)
            WriteWarnings.push_back("拡張 XMP の一部が欠けているため、拡張 XMP はそのまま保存しました");
        std::optional<std::string> extended;
        if (target && p.extendedText && p.extendedPacket.wellFormed)
            extended = edited(*p.extendedText, p.extendedPacket,
                              Xmp::Follow(*p.extendedText, p.extendedPacket, *target));
        if (extended) {
            // The main packet names the extended one by its hash.
            const std::string guid = Xmp::Md5Hex(*extended);
            for (const Xmp::Property& q : p.mainPacket.properties)
                if (q.topLevel() && q.name().is(Xmp::kNote, "HasExtendedXMP"))
                    if (auto e = Xmp::NewValue(q, guid))
                        mainEdits.push_back(std::move(*e));
            for (std::size_t k = 0; k < p.pieces.size(); ++k) {
                const XmpSegment& s = XmpSegments[p.pieces[k]];
                splices.push_back({s.at, s.length,
                                   k == 0 ? extendedSegments(*extended, guid) : std::vector<std::uint8_t>{}});
            }
        }
        if (const auto main = edited(p.mainText, p.mainPacket, std::move(mainEdits))) {
            const XmpSegment& s = XmpSegments[*p.main];
            splices.push_back({s.at, s.length, segment(kMainId, *main)});
        }
    }
    std::sort(splices.begin(), splices.end(),
              [](const ByteStream::Splice& a, const ByteStream::Splice& b) { return a.at < b.at; });
    ToStream.appendSpliced(TrailStream, splices);
}

} // namespace Exif
