// The GPS fields' position through the clipboard: pasted in whatever form it was copied from a
// map or a text, and copied as signed decimal degrees.

#include "Unit1.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabWidget>

#include <cmath>

#include "FieldValues.h"
#include "GeodotApplication.h"
#include "Named.h"
#include "PlainMessage.h"
#include "PositionText.h"

namespace {

// The angle in the fields, signed; a field that holds no number ends the action naming it.
double signedDegrees(const QComboBox* hemisphere, const QLineEdit* degrees,
                     const QLineEdit* minutes, const QLineEdit* seconds) {
    const double value = degreesIn(degrees, minutes, seconds);
    // Six decimals, and no "-0.000000" for a position on the equator or the prime meridian.
    const double rounded = std::round(value * 1e6) / 1e6;
    return rounded == 0 ? 0.0 : signOf(hemisphere) * rounded;
}

} // namespace

void TForm1::buildPositionClipboard() {
    PMGPS_Paste = named(new QAction(QStringLiteral("座標を貼り付け"), this), "PMGPS_Paste");
    PMGPS_Paste->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    PMGPS_Copy = named(new QAction(QStringLiteral("座標をコピー"), this), "PMGPS_Copy");
    PMGPS_Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    // Between the backup items and the place items of the pop-up menu; the shortcuts work on
    // every page, so the actions belong to the window as well.
    PMGPS->insertActions(PMGPS_ArUser, {PMGPS_Paste, PMGPS_Copy});
    N6 = named(PMGPS->insertSeparator(PMGPS_ArUser), "N6");
    addActions({PMGPS_Paste, PMGPS_Copy});
    connect(PMGPS_Paste, &QAction::triggered, this, Guarded([this] { PMGPS_PasteClick(); }));
    connect(PMGPS_Copy, &QAction::triggered, this, Guarded([this] { PMGPS_CopyClick(); }));
}

void TForm1::PMGPS_PasteClick() {
    const QString text = QGuiApplication::clipboard()->text();
    const PositionText::Result position = PositionText::Parse(text.toStdU16String());
    if (!position.ok()) {
        showPlainMessage(this, QMessageBox::Warning, ExeName,
                         QStringLiteral("クリップボードの内容を位置として読み取れません。\n") +
                             QString::fromStdString(position.reason));
        return;
    }
    PageControl1->setCurrentWidget(TabSheetGPS);
    ShowPosition(position.latitude, position.longitude);
    statusBar()->showMessage(QStringLiteral("座標を貼り付けました（「更新」で適用します）"), 5000);
}

void TForm1::PMGPS_CopyClick() {
    const double lat = signedDegrees(ComboBoxLatitude, EditLat1, EditLat2, EditLat3);
    const double lon = signedDegrees(ComboBoxLongitude, EditLon1, EditLon2, EditLon3);
    const QString text = QString::asprintf("%.6f, %.6f", lat, lon);
    QGuiApplication::clipboard()->setText(text);
    statusBar()->showMessage(QStringLiteral("座標をコピーしました: %1").arg(text), 5000);
}
