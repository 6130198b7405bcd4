// 地名を取得 and 標高を取得 on the GPS page: the position in the fields goes to the map services on
// the window's own service threads, and the answer fills the place name or the altitude when it
// comes back. An answer that comes after the user has opened another photo or moved the
// position is dropped: it belongs to a place no longer shown. With the setting on, a position
// taken from the map or a log fills the place name by itself, quietly.

#include "Unit1.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

#include "Background.h"
#include "ElidedLabel.h"
#include "Exif.h"
#include "FieldValues.h"
#include "Named.h"
#include "PlainMessage.h"

namespace {

const QString kAreaNameCaption = QStringLiteral("地名を取得");
const QString kAltitudeCaption = QStringLiteral("標高を取得");
const QString kBusyCaption = QStringLiteral("取得中…");

const QString kNoName = QStringLiteral("この位置の地名は見つかりませんでした");
const QString kNoHeight = QStringLiteral("この地点の標高データはありません");
const QString kNoHeightService = QStringLiteral("この地点の標高を返すサービスが設定されていません");

// The position's fields (hemispheres, degrees, minutes, seconds) of TForm1::positionFields.
constexpr qsizetype kPositionFieldCount = 8;

} // namespace

void TForm1::buildServiceButtons(QWidget* page) {
    auto button = [&](const char* name, const QString& caption, const QString& hint) {
        auto* b = named(new QPushButton(kBusyCaption, page), name);
        b->setToolTip(hint);
        // As wide for the busy caption as for its own, and no taller than the fields beside it.
        const int busyWidth = b->sizeHint().width();
        b->setText(caption);
        b->setFixedSize(std::max(busyWidth, b->sizeHint().width()), EditAlt->sizeHint().height());
        return b;
    };
    ButtonGetAltitude =
        button("ButtonGetAltitude", kAltitudeCaption,
               QStringLiteral("入力欄の位置の地表の高さを標高サービスから取得します"));
    ButtonGetAreaName = button("ButtonGetAreaName", kAreaNameCaption,
                               QStringLiteral("入力欄の位置の地名を地名サービスから取得します"));
    LabelAltitudeSource = named(new ElidedLabel(page), "LabelAltitudeSource");
    // It takes the width the fields above leave and never widens the grid: the fields stay put
    // whether it says something or not.
    LabelAltitudeSource->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelAltitudeSource->setToolTip(
        QStringLiteral("標高サービスが返した地表の高さです。撮影した高さとは限りません"));
}

void TForm1::watchPlaces() {
    connect(this, &TForm1::photoOpened, this, [this] {
        ++photosRead_;
        pendingPlace_.reset();
        groundHeightFields_.clear();
        LabelAltitudeSource->clear();
    });
    // The label names the ground height only while the altitude is the one it gave.
    const auto altitudeChanged = [this] {
        if (!groundHeightFields_.isEmpty() &&
            positionFields().mid(kPositionFieldCount, 2) != groundHeightFields_) {
            groundHeightFields_.clear();
            LabelAltitudeSource->clear();
        }
    };
    connect(EditAlt, &QLineEdit::textChanged, this, altitudeChanged);
    connect(ComboBoxAltitude, &QComboBox::currentIndexChanged, this, altitudeChanged);
}

QStringList TForm1::askedFor(bool withName) const {
    QStringList fields = positionFields().mid(0, kPositionFieldCount);
    fields.prepend(QString::number(photosRead_));
    if (withName)
        fields.append(EditArea->text());
    return fields;
}

void TForm1::requestRunning(QPushButton* button, const QString& caption, int& running, int change) {
    running += change;
    button->setEnabled(running == 0);
    button->setText(running == 0 ? caption : kBusyCaption);
}

void TForm1::ButtonGetAreaNameClick() {
    askPlaceName(fieldsPosition(), /*quiet*/ false);
}

void TForm1::askPlaceName(Position at, bool quiet) {
    const std::shared_ptr<Places::PlaceServices> services = placeServices();
    // A click is the user asking again: a service given up on after a failure is tried anew. A
    // name filled by itself does not make the offline machine wait a time-out per position.
    if (!quiet)
        services->Retry();
    // A name filled by itself never replaces one the user typed while it was on its way.
    const QStringList asked = askedFor(quiet);
    requestRunning(ButtonGetAreaName, kAreaNameCaption, namesRunning_, +1);
    RunInBackground<std::optional<Places::PlaceName>>(
        ServiceThreads, this,
        [services, at] { return services->NameAt(at.latitude, at.longitude); },
        [this, asked, quiet](std::optional<std::optional<Places::PlaceName>> name, QString error) {
            requestRunning(ButtonGetAreaName, kAreaNameCaption, namesRunning_, -1);
            if (askedFor(quiet) != asked)
                return;
            if (!name) {
                if (quiet)
                    statusBar()->showMessage(QStringLiteral("地名を取得できませんでした: ") +
                                             error);
                else
                    showPlainMessage(this, QMessageBox::Warning, ExeName, error);
                return;
            }
            placeNameAnswered(*name, quiet);
        });
}

void TForm1::placeNameAnswered(const std::optional<Places::PlaceName>& name, bool quiet) {
    if (!name || name->text.empty()) {
        if (quiet)
            statusBar()->showMessage(kNoName);
        else
            showPlainMessage(this, QMessageBox::Information, ExeName, kNoName);
        return;
    }
    EditArea->setText(QString::fromStdString(name->text));
    // The service is credited where its answer is shown.
    statusBar()->showMessage(
        QStringLiteral("地名を取得しました（%1）").arg(QString::fromStdString(name->credit)));
    pendingPlace_.reset();
    if (PlaceServiceSettings.xmpPlaceFields) {
        pendingPlace_ = name;
        pendingPlaceAt_ = positionFields().mid(0, kPositionFieldCount);
    }
}

void TForm1::applyPendingPlace() {
    // The parts describe the position they were asked for; a position typed since has none.
    if (!pendingPlace_ || positionFields().mid(0, kPositionFieldCount) != pendingPlaceAt_) {
        pendingPlace_.reset();
        return;
    }
    const Places::PlaceName& name = *pendingPlace_;
    Exif::SetXmpPlace(
        Xmp::Place{name.state, name.city, name.location, name.country, name.countryCode});
}

void TForm1::ButtonGetAltitudeClick() {
    const Position at = fieldsPosition();
    const std::shared_ptr<Places::PlaceServices> services = placeServices();
    services->Retry();
    if (!services->HeightAvailable(at.latitude, at.longitude)) {
        showPlainMessage(this, QMessageBox::Information, ExeName, kNoHeightService);
        return;
    }
    const QStringList asked = askedFor(false);
    requestRunning(ButtonGetAltitude, kAltitudeCaption, heightsRunning_, +1);
    RunInBackground<std::optional<Places::Elevation>>(
        ServiceThreads, this,
        [services, at] { return services->HeightAt(at.latitude, at.longitude); },
        [this, asked](std::optional<std::optional<Places::Elevation>> height, QString error) {
            requestRunning(ButtonGetAltitude, kAltitudeCaption, heightsRunning_, -1);
            if (askedFor(false) != asked)
                return;
            if (!height)
                showPlainMessage(this, QMessageBox::Warning, ExeName, error);
            else if (!*height)
                showPlainMessage(this, QMessageBox::Information, ExeName, kNoHeight);
            else
                useGroundHeight(**height);
        });
}

void TForm1::useGroundHeight(const Places::Elevation& height) {
    // An altitude the photo has or the user gave is replaced only when the user agrees: the
    // ground height is not the height the photo was taken at (a tower, an aircraft).
    const QString shown = trimmed(EditAlt->text());
    bool replaces = false;
    if (!shown.isEmpty()) {
        try {
            const double metres = signOf(ComboBoxAltitude) * numberIn(shown);
            replaces = metres != 0 && metres != height.metres;
        } catch (const Exif::EngineError&) {
            replaces = true; // a text that is no altitude is the user's all the same
        }
    }
    const QString metres = numberText(height.metres);
    if (replaces &&
        showPlainMessage(
            this, QMessageBox::Question, ExeName,
            QStringLiteral("高度 %1%2 m を地表の高さ %3 m で置き換えますか？")
                .arg(signOf(ComboBoxAltitude) < 0 ? QStringLiteral("-") : QString(), shown, metres),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    ShowAltitude(height.metres);
    groundHeightFields_ = positionFields().mid(kPositionFieldCount, 2);
    const QString source = QString::fromStdString(height.source);
    LabelAltitudeSource->setText(source.isEmpty() ? QStringLiteral("地表の高さ")
                                                  : QStringLiteral("地表の高さ %1").arg(source));
}
