// Reading an XMP packet into the places of its properties, and editing it in place.
#include "Xmp.h"

#include <algorithm>
#include <cstring>
#include <expat.h>
#include <memory>

namespace Xmp {
namespace {

// Expanded names reach the handlers as "URI\nlocal": no namespace name holds a line break.
constexpr char kSeparator = '\n';
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kMeta = "adobe:ns:meta/";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
// Real packets nest a handful of levels (wrapper, RDF, description, structure, array, item,
// field); anything far deeper is no packet any program wrote.
constexpr std::size_t kMaxDepth = 64;
constexpr std::string_view kPacketEnd = "<?xpacket end=";

Name nameOf(const XML_Char* expanded) {
    const char* separator = std::strchr(expanded, kSeparator);
    if (!separator)
        return {"", expanded};
    return {std::string(expanded, separator), separator + 1};
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An attribute as it is written in a start tag.
struct RawAttribute {
    std::size_t nameBegin, valueBegin, valueEnd;
};

// The attributes of the start tag [begin, end), namespace declarations left out, in the order
// they are written, which is the order expat reports them in. Expat has found the tag
// well-formed, so no bound is crossed.
std::vector<RawAttribute> attributesOf(std::string_view bytes, std::size_t begin, std::size_t end) {
    std::vector<RawAttribute> out;
    std::size_t i = begin + 1;
    while (i < end && !isSpace(bytes[i]) && bytes[i] != '/' && bytes[i] != '>')
        ++i;
    for (;;) {
        while (i < end && isSpace(bytes[i]))
            ++i;
        if (i >= end || bytes[i] == '/' || bytes[i] == '>')
            return out;
        const std::size_t nameBegin = i;
        while (i < end && !isSpace(bytes[i]) && bytes[i] != '=')
            ++i;
        const std::string_view qname = bytes.substr(nameBegin, i - nameBegin);
        while (i < end && bytes[i] != '\'' && bytes[i] != '"')
            ++i;
        if (i >= end)
            return out;
        const char quote = bytes[i++];
        const std::size_t valueBegin = i;
        while (i < end && bytes[i] != quote)
            ++i;
        if (qname != "xmlns" && qname.substr(0, 6) != "xmlns:")
            out.push_back({nameBegin, valueBegin, i});
        ++i;
    }
}

struct Frame {
    bool property = false; // a property element, else RDF syntax or the wrapper
    bool rdfRoot = false;  // rdf:RDF, whose descriptions take new properties
    std::vector<Name> path;
    std::size_t index = 0;        // of the property element in Packet::properties
    std::size_t contentBegin = 0; // just behind its start tag
    bool hasChildren = false;
};

struct Scanner {
    XML_Parser parser;
    std::string_view bytes;
    Packet& packet;
    std::vector<Frame> stack;
    // The namespace declarations in scope, innermost last.
    std::vector<std::pair<std::string, std::string>> scope;
    // Where the parser met the closing "<?xpacket end=...?>" instruction, if it did: the text
    // found by searching may lie inside another instruction or a comment instead.
    std::optional<std::size_t> packetEnd;

    void stop(const char* why) {
        if (packet.problem.empty())
            packet.problem = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

void onStart(void* data, const XML_Char* expanded, const XML_Char** atts) {
    Scanner& s = *static_cast<Scanner*>(data);
    if (s.stack.size() >= kMaxDepth)
        return s.stop("入れ子が深すぎます");
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
    const auto length = static_cast<std::size_t>(XML_GetCurrentByteCount(s.parser));
    const Name name = nameOf(expanded);
    Frame frame;
    if (!s.stack.empty()) {
        Frame& parent = s.stack.back();
        parent.hasChildren = true;
        if (parent.property)
            s.packet.properties[parent.index].value.clear(); // a structure, not a text
        frame.path = parent.path;
    }
    frame.property = name.ns != kRdf && name.ns != kMeta;
    frame.rdfRoot = name.ns == kRdf && name.local == "RDF";
    // A description of the packet's own subject: inside rdf:RDF, outside any property (whose
    // value an rdf:RDF inside it would be).
    if (name.ns == kRdf && name.local == "Description" && !s.stack.empty() && s.stack.back().rdfRoot &&
        frame.path.empty())
        s.packet.descriptions.push_back({at, at + length, s.scope});
    if (frame.property) {
        frame.path.push_back(name);
        frame.index = s.packet.properties.size();
        frame.contentBegin = at + length;
        Property p;
        p.path = frame.path;
        p.begin = at;
        s.packet.properties.push_back(std::move(p));
    }
    // Attributes in a namespace of their own are properties: of a description, or fields of
    // the structure a property element stands for.
    const std::vector<RawAttribute> raw = attributesOf(s.bytes, at, at + length);
    std::size_t i = 0;
    for (; atts[2 * i]; ++i) {
        if (i >= raw.size())
            return s.stop("属性を読み取れません");
        const Name attribute = nameOf(atts[2 * i]);
        if (attribute.ns.empty() || attribute.ns == kRdf || attribute.ns == kXml)
            continue;
        Property p;
        p.path = frame.path;
        p.path.push_back(attribute);
        p.attribute = true;
        p.begin = raw[i].nameBegin;
        p.end = raw[i].valueEnd + 1;
        p.valueAt = std::pair{raw[i].valueBegin, raw[i].valueEnd};
        p.value = atts[2 * i + 1];
        s.packet.properties.push_back(std::move(p));
    }
    if (i != raw.size())
        return s.stop("属性を読み取れません");
    s.stack.push_back(std::move(frame));
}

void onEnd(void* data, const XML_Char*) {
    Scanner& s = *static_cast<Scanner*>(data);
    if (s.stack.empty())
        return;
    const Frame frame = std::move(s.stack.back());
    s.stack.pop_back();
    if (!frame.property)
        return;
    Property& p = s.packet.properties[frame.index];
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
    const auto length = static_cast<std::size_t>(XML_GetCurrentByteCount(s.parser));
    if (length == 0) { // an empty-element tag: it ends where its start tag does
        p.end = frame.contentBegin;
        return;
    }
    p.end = at + length;
    if (!frame.hasChildren)
        p.valueAt = std::pair{frame.contentBegin, at};
}

void onText(void* data, const XML_Char* text, int length) {
    Scanner& s = *static_cast<Scanner*>(data);
    if (!s.stack.empty() && s.stack.back().property && !s.stack.back().hasChildren)
        s.packet.properties[s.stack.back().index].value.append(text, static_cast<std::size_t>(length));
}

void onInstruction(void* data, const XML_Char* target, const XML_Char* text) {
    Scanner& s = *static_cast<Scanner*>(data);
    if (std::string_view(target) == "xpacket" && std::string_view(text).starts_with("end="))
        s.packetEnd = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
}

void onNamespaceStart(void* data, const XML_Char* prefix, const XML_Char* uri) {
    Scanner& s = *static_cast<Scanner*>(data);
    std::pair<std::string, std::string> binding{prefix ? prefix : "", uri ? uri : ""};
    s.packet.bindings.push_back(binding);
    s.scope.push_back(std::move(binding));
}

// Declarations go out of scope in the reverse order they came in.
void onNamespaceEnd(void* data, const XML_Char*) {
    Scanner& s = *static_cast<Scanner*>(data);
    if (!s.scope.empty())
        s.scope.pop_back();
}

// XMP has no document types; one here could only serve to expand entities.
void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Scanner*>(data)->stop("文書型宣言があります");
}

void onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
              const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Scanner*>(data)->stop("実体宣言があります");
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Whether the bytes are UTF-8 text: a packet in another encoding is left as it is.
bool utf8Text(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = b == 0 ? 0 : b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

Packet Parse(std::string_view bytes) {
    Packet packet;
    // The document ends with the wrapper's closing instruction; writers put zero bytes or other
    // filler behind it now and then, which is not read.
    std::string_view document = bytes;
    if (const std::size_t end = bytes.rfind(kPacketEnd); end != std::string_view::npos) {
        const std::size_t close = bytes.find("?>", end);
        if (close != std::string_view::npos)
            document = bytes.substr(0, close + 2);
        std::size_t pad = end;
        while (pad > 0 && isSpace(bytes[pad - 1]))
            --pad;
        packet.padding = std::pair{pad, end};
    } else {
        while (!document.empty() && (document.back() == '\0' || isSpace(document.back())))
            document.remove_suffix(1);
    }
    if (!utf8Text(document)) {
        packet.problem = "UTF-8 のテキストではありません";
        packet.padding.reset();
        return packet;
    }
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser) {
        packet.problem = "メモリが足りません";
        return packet;
    }
    Scanner scanner{parser.get(), document, packet, {}, {}, {}};
    XML_SetUserData(parser.get(), &scanner);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    XML_SetEntityDeclHandler(parser.get(), onEntity);
    XML_SetProcessingInstructionHandler(parser.get(), onInstruction);
    XML_SetNamespaceDeclHandler(parser.get(), onNamespaceStart, onNamespaceEnd);
    const bool parsed =
        document.size() <= static_cast<std::size_t>(INT32_MAX) &&
        XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) ==
            XML_STATUS_OK;
    if (!parsed || !packet.problem.empty()) {
        if (packet.problem.empty())
            packet.problem = XML_GetCurrentLineNumber(parser.get()) > 0
                                 ? std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                                       " 行目が XML として読めません"
                                 : "XML として読めません";
        packet.properties.clear();
        packet.descriptions.clear();
        packet.bindings.clear();
        packet.padding.reset();
        return packet;
    }
    // Padding only in front of the real closing instruction: white space inside another
    // instruction or a comment is part of it, and taking from it would break the packet.
    if (packet.padding && scanner.packetEnd != packet.padding->second)
        packet.padding.reset();
    packet.wellFormed = true;
    return packet;
}

Edit Removal(std::string_view bytes, const Property& p) {
    std::size_t begin = p.begin;
    if (p.attribute) {
        // Its separating white space goes with it; the tag's name stands before it.
        while (begin > 0 && isSpace(bytes[begin - 1]))
            --begin;
        return {begin, p.end, {}};
    }
    while (begin > 0 && (bytes[begin - 1] == ' ' || bytes[begin - 1] == '\t'))
        --begin;
    // An element on a line of its own takes the line with it.
    if (begin > 0 && bytes[begin - 1] == '\n') {
        --begin;
        if (begin > 0 && bytes[begin - 1] == '\r')
            --begin;
    } else {
        begin = p.begin;
    }
    return {begin, p.end, {}};
}

std::string Escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        // Written as references, line breaks and tabs survive in attributes too, which a
        // reader would otherwise turn into blanks.
        case '\t': escaped += "&#x9;"; break;
        case '\n': escaped += "&#xA;"; break;
        case '\r': escaped += "&#xD;"; break;
        default:
            // Other control characters XML cannot hold at all.
            if (static_cast<unsigned char>(c) >= 0x20)
                escaped += c;
            break;
        }
    }
    return escaped;
}

std::optional<Edit> NewValue(const Property& p, std::string text) {
    if (!p.valueAt)
        return std::nullopt;
    return Edit{p.valueAt->first, p.valueAt->second, Escaped(text)};
}

std::string Apply(std::string_view bytes, const Packet& packet, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(bytes.size() + 64);
    std::size_t at = 0;
    std::ptrdiff_t growth = 0;
    for (const Edit& e : edits) {
        if (e.begin < at || e.end < e.begin || e.end > bytes.size())
            continue; // overlapping or out of range: not made
        out.append(bytes.substr(at, e.begin - at));
        out.append(e.text);
        growth += static_cast<std::ptrdiff_t>(e.text.size()) -
                  static_cast<std::ptrdiff_t>(e.end - e.begin);
        at = e.end;
    }
    out.append(bytes.substr(at));
    if (!packet.padding || growth == 0 || (!edits.empty() && edits.back().end > packet.padding->first))
        return out;
    // The padding lies behind every edit, so it has moved by `growth`. Its spaces go or come
    // first, its line breaks only when no space is left.
    const auto moved = [&](std::size_t from) {
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from) + growth);
    };
    const std::size_t padBegin = moved(packet.padding->first), padEnd = moved(packet.padding->second);
    if (growth < 0) {
        const std::size_t lastBreak = out.rfind('\n', padEnd - 1);
        out.insert(lastBreak != std::string::npos && lastBreak >= padBegin ? lastBreak : padEnd,
                   static_cast<std::size_t>(-growth), ' ');
        return out;
    }
    std::size_t excess = static_cast<std::size_t>(growth), end = padEnd;
    for (const bool anyWhiteSpace : {false, true})
        for (std::size_t i = end; i > padBegin && excess > 0; --i)
            if (anyWhiteSpace || out[i - 1] == ' ') {
                out.erase(i - 1, 1);
                --end;
                --excess;
            }
    return out;
}

} // namespace Xmp
