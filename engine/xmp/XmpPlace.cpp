// The place fields other photo programs read, written into a packet or into a packet of their
// own.
#include "Xmp.h"

#include <algorithm>
#include <map>

namespace Xmp {
namespace {

struct Field {
    std::string_view ns, local;
    std::string Place::*value;
};
// In the order they are added to a description.
constexpr Field kFields[] = {
    {kPhotoshop, "State", &Place::state},
    {kPhotoshop, "City", &Place::city},
    {kIptcCore, "Location", &Place::location},
    {kPhotoshop, "Country", &Place::country},
    {kIptcCore, "CountryCode", &Place::countryCode},
};

// The prefixes the namespaces are usually written with.
std::string_view usualPrefix(std::string_view ns) {
    return ns == kPhotoshop ? "photoshop" : "Iptc4xmpCore";
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

using Scope = std::map<std::string, std::string, std::less<>>; // prefix → namespace

Scope scopeOf(const Packet::Description& d) {
    Scope scope;
    for (const auto& [prefix, ns] : d.scope)
        scope[prefix] = ns; // an inner declaration hides an outer one
    return scope;
}

// A prefix that stands for `ns` in the scope; the default namespace does not count, as an
// attribute without a prefix has no namespace.
std::optional<std::string> prefixIn(const Scope& scope, std::string_view ns) {
    for (const auto& [prefix, bound] : scope)
        if (!prefix.empty() && bound == ns)
            return prefix;
    return std::nullopt;
}

// What goes into one description's start tag: the declarations it needs and the new
// attributes.
struct Addition {
    Scope scope;
    std::vector<std::string> declarations, attributes;
};

// Where attributes go into the start tag [begin, tagEnd): behind its last attribute, in front
// of "/>" or ">" and the white space before them; and what separates them: a line break with
// the indentation of the tag's last line when the tag spans lines, else a blank.
std::pair<std::size_t, std::string> insertionPoint(std::string_view bytes,
                                                   const Packet::Description& d) {
    std::size_t at = d.tagEnd - 1;
    if (at > d.begin && bytes[at - 1] == '/')
        --at;
    while (at > d.begin && isSpace(bytes[at - 1]))
        --at;
    const std::size_t lineStart = bytes.substr(d.begin, at - d.begin).rfind('\n');
    if (lineStart == std::string_view::npos)
        return {at, " "};
    std::size_t indentEnd = d.begin + lineStart + 1;
    while (indentEnd < at && (bytes[indentEnd] == ' ' || bytes[indentEnd] == '\t'))
        ++indentEnd;
    return {at, "\n" + std::string(bytes.substr(d.begin + lineStart + 1, indentEnd - d.begin - lineStart - 1))};
}

} // namespace

std::optional<std::vector<Edit>> PlaceEdits(std::string_view bytes, const Packet& packet,
                                            const Place& place) {
    std::vector<Edit> edits;
    std::map<std::size_t, Addition> additions; // by description
    for (const Field& field : kFields) {
        const std::string& value = place.*field.value;
        bool held = false;
        for (const Property& p : packet.properties) {
            if (!p.topLevel() || !p.name().is(field.ns, field.local))
                continue;
            // The first occurrence that holds text takes the value; any other goes, so that
            // the packet holds the field once.
            if (!held && !value.empty() && p.valueAt) {
                held = true;
                if (p.value != value)
                    edits.push_back(*NewValue(p, value));
            } else {
                edits.push_back(Removal(bytes, p));
            }
        }
        if (held || value.empty())
            continue;
        if (packet.descriptions.empty())
            return std::nullopt;
        // The description that already knows the namespace, else the first.
        std::size_t chosen = 0;
        for (std::size_t i = 0; i < packet.descriptions.size(); ++i)
            if (prefixIn(scopeOf(packet.descriptions[i]), field.ns)) {
                chosen = i;
                break;
            }
        auto [entry, added] = additions.try_emplace(chosen);
        Addition& addition = entry->second;
        if (added)
            addition.scope = scopeOf(packet.descriptions[chosen]);
        std::optional<std::string> prefix = prefixIn(addition.scope, field.ns);
        if (!prefix) {
            // Declared here under the prefix the packet uses for it elsewhere, else the usual
            // one; numbered when another namespace holds that prefix here.
            std::string wanted(usualPrefix(field.ns));
            for (const auto& [bound, ns] : packet.bindings)
                if (!bound.empty() && ns == field.ns) {
                    wanted = bound;
                    break;
                }
            prefix = wanted;
            for (int n = 1; addition.scope.contains(*prefix); ++n)
                prefix = wanted + std::to_string(n);
            addition.scope[*prefix] = std::string(field.ns);
            addition.declarations.push_back("xmlns:" + *prefix + "=\"" + Escaped(field.ns) + "\"");
        }
        addition.attributes.push_back(*prefix + ":" + std::string(field.local) + "=\"" +
                                      Escaped(value) + "\"");
    }
    for (const auto& [index, addition] : additions) {
        const auto [at, separator] = insertionPoint(bytes, packet.descriptions[index]);
        std::string text;
        for (const auto* list : {&addition.declarations, &addition.attributes})
            for (const std::string& piece : *list)
                text += separator + piece;
        edits.push_back({at, at, std::move(text)});
    }
    return edits;
}

std::string NewPacket(const Place& place) {
    // The standard wrapper; the description's tag spans lines, so that each field takes a line.
    const std::string body =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
        "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"/>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n";
    const Packet packet = Parse(body);
    std::string out = Apply(body, packet, PlaceEdits(body, packet, place).value_or(std::vector<Edit>{}));
    // Room for later edits in place, as other writers leave: 20 lines of 100 blanks.
    for (int line = 0; line < 20; ++line)
        out += std::string(99, ' ') + "\n";
    return out + "<?xpacket end=\"w\"?>";
}

} // namespace Xmp
