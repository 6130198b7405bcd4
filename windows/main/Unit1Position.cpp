// The position the fields show against the one the photo holds: a position placed on the map,
// pasted, typed or taken from a log waits for 更新 and counts as an unsaved change, and a photo
// without a position says so while the fields show the default location.

#include "Unit1.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <cstdint>

#include "Exif.h"
#include "FieldValues.h"

namespace {

// A signed decimal angle as the fields show it: whole degrees, whole minutes and seconds to a
// hundredth (about 30 cm on the ground), carried upwards, so 35.6812 shows as 35° 40′ 52.32″
// rather than with the binary fraction's tail.
struct Sexagesimal {
    int sign;
    double degrees, minutes, seconds;
};

Sexagesimal sexagesimal(double value) {
    constexpr std::int64_t perSecond = 100;
    const std::int64_t total = std::llround(std::abs(value) * 3600 * perSecond);
    return {value < 0 ? -1 : 1, double(total / (3600 * perSecond)),
            double(total / (60 * perSecond) % 60), double(total % (60 * perSecond)) / perSecond};
}

} // namespace

void TForm1::ShowPosition(double latitude, double longitude) {
    fillPositionFields(latitude, longitude);
    ButtonFindPlaceClick();
}

void TForm1::ShowAltitude(double metres) {
    // A position without an altitude gives none: what the field held belongs to another place.
    if (std::isnan(metres)) {
        EditAlt->clear();
        return;
    }
    ComboBoxAltitude->setCurrentIndex(metres < 0 ? 1 : 0);
    EditAlt->setText(numberText(std::fabs(metres)));
}

void TForm1::fillPositionFields(double latitude, double longitude) {
    const Sexagesimal lat = sexagesimal(latitude), lon = sexagesimal(longitude);
    ComboBoxLatitude->setCurrentIndex(lat.sign > 0 ? 0 : 1);
    EditLat1->setText(numberText(lat.degrees));
    EditLat2->setText(numberText(lat.minutes));
    EditLat3->setText(numberText(lat.seconds));
    ComboBoxLongitude->setCurrentIndex(lon.sign > 0 ? 0 : 1);
    EditLon1->setText(numberText(lon.degrees));
    EditLon2->setText(numberText(lon.minutes));
    EditLon3->setText(numberText(lon.seconds));
    // Every whole position given to the fields passes here: a click or pick on the map,
    // 位置取得, a GPS log's, a pasted one.
    if (PlaceServiceSettings.autoPlaceName)
        askPlaceName({latitude, longitude}, /*quiet*/ true);
}

QStringList TForm1::positionFields() const {
    return {QString::number(ComboBoxLatitude->currentIndex()), EditLat1->text(), EditLat2->text(),
            EditLat3->text(), QString::number(ComboBoxLongitude->currentIndex()), EditLon1->text(),
            EditLon2->text(), EditLon3->text(), QString::number(ComboBoxAltitude->currentIndex()),
            EditAlt->text(), EditArea->text()};
}

bool TForm1::PositionPending() const {
    return positionFields() != shownPosition_;
}

void TForm1::positionShown() {
    shownPosition_ = positionFields();
    showNoPositionNotice();
    showUnsavedMark();
}

void TForm1::watchPosition() {
    auto changed = [this] {
        showNoPositionNotice();
        showUnsavedMark();
    };
    for (QLineEdit* field : {EditLat1, EditLat2, EditLat3, EditLon1, EditLon2, EditLon3, EditAlt,
                             EditArea})
        connect(field, &QLineEdit::textChanged, this, changed);
    for (QComboBox* box : {ComboBoxLatitude, ComboBoxLongitude, ComboBoxAltitude})
        connect(box, &QComboBox::currentIndexChanged, this, changed);
}

void TForm1::showNoPositionNotice() {
    const bool shown = openedWithoutPosition_ && MM_FS->isEnabled() && !positionApplied_ &&
                       !PositionPending();
    if (LabelNoPosition->isHidden() == shown) {
        LabelNoPosition->setVisible(shown);
        showMapNotes();
    }
}

void TForm1::ShowLogMarker(double latitude, double longitude, const QString& caption) {
    mapLogMarker_ = caption.isEmpty() ? QJsonArray{} : QJsonArray{latitude, longitude, caption};
    showMapNotes();
}

void TForm1::showMapNotes() {
    callMapPage("setMarkerNote", {LabelNoPosition->isHidden() ? QString() : kNoPositionNotice});
    if (mapLogMarker_.isEmpty())
        callMapPage("clearLogMarker", {});
    else
        callMapPage("setLogMarker", mapLogMarker_);
}
