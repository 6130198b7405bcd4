#include "TileLayers.h"

namespace {

// GSI asks for this credit, linked to its list of tiles, wherever its tiles are shown.
constexpr char16_t kGsiCredit[] = u"出典：国土地理院";
constexpr char kGsiCreditLink[] = "https://maps.gsi.go.jp/development/ichiran.html";
// GSI's tiles go down to level 18; deeper views enlarge them.
constexpr int kGsiDeepest = 18;
constexpr int kOsmDeepest = 19;

} // namespace

QList<TileLayer> TileLayers(const QString& gsiBase, const QString& osmPattern,
                            const QString& osmAttribution) {
    const QString base = gsiBase.endsWith(u'/') ? gsiBase : gsiBase + u'/';
    const QString credit = QString::fromUtf16(kGsiCredit);
    const QString link = QString::fromLatin1(kGsiCreditLink);
    return {
        {QStringLiteral("std"), QStringLiteral("地理院 標準地図"),
         base + QStringLiteral("std/{z}/{x}/{y}.png"), credit, link, kGsiDeepest},
        {QStringLiteral("pale"), QStringLiteral("地理院 淡色地図"),
         base + QStringLiteral("pale/{z}/{x}/{y}.png"), credit, link, kGsiDeepest},
        {QStringLiteral("photo"), QStringLiteral("地理院 写真"),
         base + QStringLiteral("seamlessphoto/{z}/{x}/{y}.jpg"), credit, link, kGsiDeepest},
        {QString::fromLatin1(kOsmLayer), QStringLiteral("OpenStreetMap"), osmPattern,
         osmAttribution, {}, kOsmDeepest},
    };
}
