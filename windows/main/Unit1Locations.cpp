// Remembered places and the default location.

#include "Unit1.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include <cmath>
#include <map>
#include <stdexcept>

#include "DelimitedText.h"
#include "FieldValues.h"
#include "GeodotApplication.h"
#include "NumberText.h"
#include "PlainMessage.h"

// Returns the default position for a key as hemisphere sign, degrees, minutes and seconds of
// latitude, then the same for longitude. The key "User" gives ArrayUser, which PMGPS_ArUserClick
// fills. Any other key not in the table gives a zero position with both signs 1.
ExifDetails::Location DefaultLocationFor(const QString& key) {
    static const std::map<QString, ExifDetails::Location> places = {
        {QStringLiteral("Sapporo"), {1, 43, 4, 8.9f, 1, 141, 21, 2.6f}},
        {QStringLiteral("Sendai"), {1, 38, 14, 38.8f, 1, 140, 52, 54.2f}},
        {QStringLiteral("Tokyo"), {1, 35, 40, 53.1f, 1, 139, 45, 57.2f}},
        {QStringLiteral("Kyoto"), {1, 34, 59, 11, 1, 135, 45, 35}},
        {QStringLiteral("Honolulu"), {1, 21, 16, 49, -1, 157, 49, 43}},
        {QStringLiteral("Paris"), {1, 48, 52, 25.6f, 1, 2, 17, 42.1f}},
    };
    if (key == QStringLiteral("User"))
        return ArrayUser;
    const auto it = places.find(key);
    return it != places.end() ? it->second : ExifDetails::Location{1, 0, 0, 0, 1, 0, 0, 0};
}

// An entry is "name=fields", and PMGPS_RememberClick stores each "=" in the name as a tab. The
// first "=" therefore ends the name, and the tabs turn back: "A\tB=0,…" gives "A=B". An entry with
// no "=" has an empty name.
QString LocationName(const QString& entry) {
    const qsizetype eq = entry.indexOf(u'=');
    QString name = eq < 0 ? QString() : entry.left(eq);
    return name.replace(u'\t', u'=');
}

// The tag is the 1-based index of the entry in LocationRemember; PMGPSLocationClick subtracts 1 to
// find it again.
void TForm1::addLocationMenuItem(const QString& caption, int tag) {
    // A long name is shortened with "…", so the menu stays narrow; the whole name is its tip.
    const QString shown = QFontMetrics(PMGPS->font()).elidedText(caption, Qt::ElideRight, 320);
    // "&" in a name is a character, not the mark of a shortcut key.
    auto* item = new QAction(QString(shown).replace(u'&', QStringLiteral("&&")), PMGPS);
    if (shown != caption)
        item->setToolTip(plainToolTip(caption));
    item->setData(tag);
    connect(item, &QAction::triggered, this, Guarded([this, item] { PMGPSLocationClick(item); }));
    PMGPS->addAction(item);
}

void TForm1::PMGPSLocationClick(QObject* Sender) {
    auto* item = qobject_cast<QAction*>(Sender);
    if (!item)
        return;
    // An index out of range yields an empty entry, which has fewer than eight fields and so ends
    // in the exception below.
    const QString entry = LocationRemember.value(item->data().toInt() - 1);
    EditArea->setText(LocationName(entry));
    // If there is no "=", indexOf gives -1 and mid(0) splits the whole entry.
    const QStringList fields = SplitDelimited(entry.mid(entry.indexOf(u'=') + 1));
    if (fields.size() < 8)
        throw std::runtime_error("List index out of bounds (" + std::to_string(fields.size()) +
                                 ")");
    auto index = [](const QString& field) {
        return int(NumberText::ParseInt32(field.toStdU16String()));
    };
    // Fields 0 and 4 are stored as the combo boxes' indexes, so they are restored as indexes, not
    // as text.
    ComboBoxLatitude->setCurrentIndex(index(fields[0]));
    EditLat1->setText(fields[1]);
    EditLat2->setText(fields[2]);
    EditLat3->setText(fields[3]);
    ComboBoxLongitude->setCurrentIndex(index(fields[4]));
    EditLon1->setText(fields[5]);
    EditLon2->setText(fields[6]);
    EditLon3->setText(fields[7]);
    // Reads the fields just filled and moves the map to them.
    ButtonFindPlaceClick();
}

// Skips entries with fewer than eight fields, entries whose numbers do not read, and positions
// beyond ±90 latitude or ±180 longitude. What is left is each name with signed decimal degrees.
QList<TForm1::Place> TForm1::RememberedPlaces() const {
    QList<Place> places;
    for (const QString& entry : LocationRemember) {
        const QStringList fields = SplitDelimited(entry.mid(entry.indexOf(u'=') + 1));
        if (fields.size() < 8)
            continue;
        try {
            // Hemisphere index (0 north or east), degrees, minutes, seconds.
            auto degrees = [&](int at) {
                const double value = degreesIn(fields[at + 1], fields[at + 2], fields[at + 3]);
                // Only the text "0" keeps the value positive; "1" or any other text negates it.
                return fields[at].trimmed() == QLatin1String("0") ? value : -value;
            };
            const Place place{LocationName(entry), degrees(0), degrees(4)};
            if (std::abs(place.latitude) <= 90 && std::abs(place.longitude) <= 180)
                places.append(place);
        } catch (const Exif::EngineError&) {
            // A place whose fields hold no numbers cannot be placed at.
        }
    }
    return places;
}

void TForm1::PMGPS_RememberClick() {
    const QString name = trimmed(EditArea->text());
    if (name.isEmpty()) {
        showPlainMessage(this, QMessageBox::Question, ExeName,
                         QStringLiteral("[測位地点の名称]を入力して下さい"));
        return;
    }
    QString stored = name;
    // The first "=" of the entry must be the separator, so any "=" in the name is kept as a tab,
    // which LocationName turns back.
    stored.replace(u'=', u'\t');
    // The field texts go in as typed.
    const QString entry = stored + u'=' +
                          QStringList{QString::number(ComboBoxLatitude->currentIndex()),
                                      EditLat1->text(), EditLat2->text(), EditLat3->text(),
                                      QString::number(ComboBoxLongitude->currentIndex()),
                                      EditLon1->text(), EditLon2->text(), EditLon3->text()}
                              .join(u',');
    LocationRemember.append(entry);
    // The new size is the 1-based index of the entry just appended, matching the "- 1" in
    // PMGPSLocationClick.
    addLocationMenuItem(name, int(LocationRemember.size()));
    Beep();
}

void TForm1::PMGPS_ArUserClick() {
    // Element by element: a field without a number stops here, the ones before it changed.
    ArrayUser[0] = signOf(ComboBoxLatitude);
    ArrayUser[1] = float(numberIn(EditLat1));
    ArrayUser[2] = float(numberIn(EditLat2));
    ArrayUser[3] = float(numberIn(EditLat3));
    ArrayUser[4] = signOf(ComboBoxLongitude);
    ArrayUser[5] = float(numberIn(EditLon1));
    ArrayUser[6] = float(numberIn(EditLon2));
    ArrayUser[7] = float(numberIn(EditLon3));
    // From now on, DefaultLocationFor hands out ArrayUser for this DefPos.
    DefPos = QStringLiteral("User");
    Beep();
}

void TForm1::PMGPSPopup() {
    // Remembering is offered while there is room, also again after places were deleted; when
    // there is none, the item says why.
    const bool room = LocationRemember.size() < LocationMax;
    PMGPS_Remember->setEnabled(room);
    PMGPS_Remember->setToolTip(room ? QString()
                                    : QStringLiteral("記憶できる場所は %1 件までです。"
                                                     "「ロケーション記録の削除」で減らせます")
                                          .arg(LocationMax));
    // Needed for the disabled item to show why, and for shortened place names to show their whole
    // text.
    PMGPS->setToolTipsVisible(true);
}
