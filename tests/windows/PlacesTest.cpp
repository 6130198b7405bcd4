// Remembered places, the default location, the configuration and locations dialogs, and one
// whole session of a user from a fresh start to a second start.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include "CompassImage.h"
#include "Exif.h"
#include "UnitConfig.h"
#include "UnitLocations.h"
#include "TileServer.h"
#include "WindowTest.h"

using namespace windowtest;
using namespace ExifDetails;

namespace {


// Returns the remembered place at the given position in the GPS menu. The first PMGPSCount actions
// of PMGPS are skipped, so position 0 is the first remembered place, and at() fails unless the
// menu holds at least PMGPSCount + position + 1 actions.
QAction* placeItem(const TForm1& form, int position) {
    return form.PMGPS->actions().at(form.PMGPSCount + position);
}

// Fills only the place name and the first latitude field before triggering Remember, so every
// other field keeps whatever the window already holds.
void remember(TForm1& form, const QString& name, const QString& lat1) {
    form.EditArea->setText(name);
    form.EditLat1->setText(lat1);
    form.PMGPS_Remember->trigger();
}

// Selects each list item whose text is among the names and deselects every other item, so each
// call replaces the previous selection rather than adding to it.
void selectPlaces(TFormLocations& dialog, const QStringList& names) {
    for (int i = 0; i < dialog.ListBoxLocations->count(); ++i)
        dialog.ListBoxLocations->item(i)->setSelected(names.contains(dialog.ListBoxLocations->item(i)->text()));
}

} // namespace

class PlacesTest : public QObject {
    Q_OBJECT

private slots:
    // The name is trimmed before it is stored. An equals sign inside it is stored as a tab, so the
    // first '=' of the entry still separates the name from the two direction indexes and six
    // fields. The menu shows the name with its '=' and the entry's number after '#'.
    void aPlaceIsRememberedAndRecalledWithItsName() {
        ConfigHome home;
        auto form = newWindow();
        form->ComboBoxLatitude->setCurrentIndex(0);
        form->EditLat1->setText("35");
        form->EditLat2->setText("40");
        form->EditLat3->setText("53.1");
        form->EditLon1->setText("139");
        form->EditLon2->setText("45");
        form->EditLon3->setText("57.2");
        form->EditArea->setText(" A=B ");
        form->PMGPS_Remember->trigger();
        QCOMPARE(form->LocationRemember, QStringList{"A\tB=0,35,40,53.1,0,139,45,57.2"});
        QCOMPARE(placeItems(*form), QStringList{"A=B#1"});

        // Each value the recall must restore is changed first: the name is cleared, the degrees
        // are set to 1 and the latitude is flipped to index 1.
        form->EditArea->clear();
        form->EditLat1->setText("1");
        form->ComboBoxLatitude->setCurrentIndex(1);
        placeItem(*form, 0)->trigger();
        QCOMPARE(form->EditArea->text(), QStringLiteral("A=B"));
        QCOMPARE(form->EditLat1->text(), QStringLiteral("35"));
        QCOMPARE(form->ComboBoxLatitude->currentIndex(), 0);
        // The map address carries decimal degrees: 35 + 40/60 + 53.1/3600 = 35.6814166666667 and
        // 139 + 45/60 + 57.2/3600 = 139.765888888889, at zoom 15.
        QVERIFY(form->LabelURL->text().contains("mlat=35.6814166666667&mlon=139.765888888889&zoom=15"));
    }

    void anEmptyNameIsAskedForAndNothingIsRemembered() {
        ConfigHome home;
        auto form = newWindow();
        // A name of spaces only counts as empty, since trimming leaves nothing.
        form->EditArea->setText("   ");
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QCOMPARE(answerMessageBox([&] { form->PMGPS_Remember->trigger(); }, &icon),
                 QStringLiteral("[測位地点の名称]を入力して下さい"));
        QCOMPARE(icon, QMessageBox::Question);
        QVERIFY(form->LocationRemember.isEmpty());
    }

    void rememberingIsOfferedWhileThereIsRoom() {
        ConfigHome home;
        auto form = newWindow();
        form->LocationMax = 2;
        remember(*form, "a", "1");
        // aboutToShow is emitted before each check, and Remember is expected to follow the stored
        // count against LocationMax at that moment. With 1 of 2 stored it is enabled and with 2 of
        // 2 it is disabled. Raising the limit to 3 enables it again, and a limit of 0 disables it
        // whatever is stored.
        emit form->PMGPS->aboutToShow();
        QVERIFY(form->PMGPS_Remember->isEnabled());
        remember(*form, "b", "2");
        emit form->PMGPS->aboutToShow();
        QVERIFY(!form->PMGPS_Remember->isEnabled());
        form->LocationMax = 3;
        emit form->PMGPS->aboutToShow();
        QVERIFY(form->PMGPS_Remember->isEnabled());
        form->LocationMax = 0;
        emit form->PMGPS->aboutToShow();
        QVERIFY(!form->PMGPS_Remember->isEnabled());
    }

    void theDefaultLocationFillsFilesWithoutAPosition_data() {
        QTest::addColumn<QString>("defPos");
        QTest::addColumn<QStringList>("latitude");
        QTest::addColumn<QStringList>("longitude");
        // The fields are compared as text, so the seconds must match exactly the digits the window
        // writes for this default.
        QTest::newRow("Tokyo") << "Tokyo" << QStringList{"北緯", "35", "40", "53.0999984741211"}
                               << QStringList{"東経", "139", "45", "57.2000007629395"};
        QTest::newRow("Honolulu") << "Honolulu" << QStringList{"北緯", "21", "16", "49"}
                                  << QStringList{"西経", "157", "49", "43"};
        // DefPos is matched with its letter case, so an unknown name leaves every field at zero.
        QTest::newRow("lower-case t is none") << "tokyo" << QStringList{"北緯", "0", "0", "0"}
                                              << QStringList{"東経", "0", "0", "0"};
        // User falls back to zeros because ArrayUser is emptied first.
        QTest::newRow("User with nothing stored") << "User" << QStringList{"北緯", "0", "0", "0"}
                                                  << QStringList{"東経", "0", "0", "0"};
    }
    void theDefaultLocationFillsFilesWithoutAPosition() {
        QFETCH(QString, defPos);
        QFETCH(QStringList, latitude);
        QFETCH(QStringList, longitude);
        ConfigHome home;
        // ArrayUser lives outside the window, so clearing it keeps the User row independent of
        // what earlier tests stored.
        ArrayUser = {};
        auto form = newWindow();
        form->DefPos = defPos;
        form->FileOpen(fixture("no-exif-jfif.jpg"));
        QCOMPARE((QStringList{form->ComboBoxLatitude->currentText(), form->EditLat1->text(),
                              form->EditLat2->text(), form->EditLat3->text()}),
                 latitude);
        QCOMPARE((QStringList{form->ComboBoxLongitude->currentText(), form->EditLon1->text(),
                              form->EditLon2->text(), form->EditLon3->text()}),
                 longitude);
        // A default location is shown at zoom 8, wider than the zoom 15 used for a recalled place.
        QVERIFY(form->LabelURL->text().endsWith("&zoom=8"));
    }

    void theConfigurationDialogShowsAndStoresEveryValue() {
        ConfigHome home;
        auto form = newWindow();
        form->DefPos = "User";
        Exif::Ambiguous = false;
        // The dialog is reached through FormConfig; the widget passed to the lambda is not used.
        withDialog([&] { form->MM_CC->trigger(); }, [&](QWidget*) {
            TFormConfig& d = *FormConfig;
            QCOMPARE(d.ComboBoxLocation->currentText(), QStringLiteral("ユーザー定義"));
            // The source encoding box is expected to follow the Ambiguous box, so a real click is
            // used, which goes through the check box's own signal.
            QVERIFY(!d.ComboBoxTranscodeFm->isEnabled());
            QTest::mouseClick(d.CB_Ambiguous, Qt::LeftButton);
            QVERIFY(d.ComboBoxTranscodeFm->isEnabled());
            d.ComboBoxTranscodeTo->setEditText("EUC-JP-MS");
            d.EditOSMURL->setEditText("http://localhost/?a=%1&b=%2&c=%3");
            d.CB_BakCompass->setChecked(true);
            d.CB_Bak8298->setChecked(false);
            // Index 5 of the location list is expected to store Honolulu as DefPos.
            d.ComboBoxLocation->setCurrentIndex(5);
            QTest::mouseClick(d.ButtonUpdate, Qt::LeftButton);
        });
        QVERIFY(Exif::Ambiguous);
        QCOMPARE(Exif::TranscodeTo, std::string("EUC-JP-MS"));
        QCOMPARE(form->OSM, QStringLiteral("http://localhost/?a=%1&b=%2&c=%3"));
        // CB_BakCompass is expected to land in Flag10 and CB_Bak8298 in Flag8298.
        QVERIFY(form->Flag10 && !form->Flag8298);
        QCOMPARE(form->DefPos, QStringLiteral("Honolulu"));

        withDialog([&] { form->MM_CC->trigger(); }, [&](QWidget*) {
            TFormConfig& d = *FormConfig;
            d.ComboBoxLocation->setCurrentIndex(0);
            d.CB_Timestamp->setChecked(true);
            // Escape cancels the dialog, so neither location index 0 nor the ticked CB_Timestamp
            // may reach the window.
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        QCOMPARE(form->DefPos, QStringLiteral("Honolulu")); // cancelled: nothing stored
        QVERIFY(!form->TimestampOriginal);

        withDialog([&] { form->MM_CC->trigger(); }, [&](QWidget*) {
            // Index 0 followed by Update stores an empty DefPos.
            FormConfig->ComboBoxLocation->setCurrentIndex(0);
            QTest::mouseClick(FormConfig->ButtonUpdate, Qt::LeftButton);
        });
        QCOMPARE(form->DefPos, QString());
        // Exif::Ambiguous and Exif::TranscodeTo are static and outlive this window, so they are
        // put back to false and UNICODE for the tests that follow.
        Exif::Ambiguous = false;
        Exif::TranscodeTo = "UNICODE";
    }

    void theLocationsDialogDeletesExactlyThePlacesRemoved_data() {
        QTest::addColumn<bool>("oneClick");
        QTest::newRow("B and D in one click") << true;
        QTest::newRow("B, then D") << false;
    }
    void theLocationsDialogDeletesExactlyThePlacesRemoved() {
        QFETCH(bool, oneClick);
        ConfigHome home;
        auto form = newWindow();
        // All four places get the same latitude, so only their names tell them apart in the
        // dialog.
        for (const char* name : {"A", "B", "C", "D"})
            remember(*form, name, "1");
        withDialog([&] { form->MM_CL->trigger(); }, [&](QWidget*) {
            TFormLocations& d = *FormLocations;
            QCOMPARE(d.ListBoxLocations->count(), 4);
            // Deleting B and D together or one after the other must leave the same list. In the
            // second path D is selected again after B has gone, so the positions shifted by the
            // first deletion must not matter.
            if (oneClick) {
                selectPlaces(d, {"B", "D"});
                QTest::mouseClick(d.ButtonLocationDel, Qt::LeftButton);
            } else {
                selectPlaces(d, {"B"});
                QTest::mouseClick(d.ButtonLocationDel, Qt::LeftButton);
                selectPlaces(d, {"D"});
                QTest::mouseClick(d.ButtonLocationDel, Qt::LeftButton);
            }
            QTest::mouseClick(d.ButtonUpdate, Qt::LeftButton);
        });
        // The kept places are renumbered in order, so C moves from #3 to #2. The second menu entry
        // must recall C, not B, which held that slot before.
        QCOMPARE(placeItems(*form), (QStringList{"A#1", "C#2"}));
        placeItem(*form, 1)->trigger();
        QCOMPARE(form->EditArea->text(), QStringLiteral("C"));
    }

    void cancellingKeepsThePlacesButNotTheLimit() {
        ConfigHome home;
        auto form = newWindow();
        for (const char* name : {"A", "B"})
            remember(*form, name, "1");
        withDialog([&] { form->MM_CL->trigger(); }, [&](QWidget*) {
            TFormLocations& d = *FormLocations;
            selectPlaces(d, {"A", "B"});
            // Both places are deleted inside the dialog and the limit is raised before Cancel. The
            // window is expected to keep both places yet take the new limit of 3.
            QTest::mouseClick(d.ButtonLocationDel, Qt::LeftButton);
            QCOMPARE(d.ListBoxLocations->count(), 0);
            d.SpinEditLocationMax->setValue(3);
            QTest::mouseClick(d.ButtonCancel, Qt::LeftButton);
        });
        QCOMPARE(form->LocationRemember.size(), 2);
        QCOMPARE(form->LocationMax, 3);
        // The dialog is expected to bring a limit this high down to 15, even when it is cancelled.
        form->LocationMax = 40; // from an edited settings file
        withDialog([&] { form->MM_CL->trigger(); }, [&](QWidget*) {
            QCOMPARE(FormLocations->ListBoxLocations->count(), 2);
            QTest::mouseClick(FormLocations->ButtonCancel, Qt::LeftButton);
        });
        QCOMPARE(form->LocationMax, 15);
    }

    void aWholeSessionSurvivesARestart() {
        ConfigHome home;
        QTemporaryDir dir;
        const QString first = copyOf(dir, "canon-powershot-s40-le-thumb.jpg", "first.jpg");
        const QString second = copyOf(dir, "olympus-pen-ep3-le-thumb.jpg", "second.jpg");
        // Both copies must exist: the session writes into the first and opens the second after the
        // restart.
        QVERIFY(QFile::exists(first) && QFile::exists(second));
        const QString mapPage = testMapPage();
        {
            auto form = newWindow();
            form->OSM = mapPage + "?mlat=%1&mlon=%2&zoom=%3";
            form->show();
            // WebBrowser1 appears only once the window is shown; the wait allows up to 10 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(form->WebBrowser1 != nullptr, 10000);
            form->FileOpen(first);
            QVERIFY(form->MM_FS->isEnabled());
            // Navigate on the map, then take the position from it.
            QSignalSpy loaded(form->WebBrowser1, &QWebEngineView::loadFinished);
            // The local map page is moved to zoom 16 at -33.8568, 151.2153. Get Position is
            // clicked only after loadFinished, so the page reports that place.
            form->WebBrowser1->setUrl(QUrl(mapPage + "#map=16/-33.8568/151.2153"));
            QVERIFY(loaded.wait(20000));
            QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton);
            form->ComboBoxAltitude->setCurrentIndex(0);
            form->EditAlt->setText("39");
            form->EditArea->setText("Opera House");
            form->CB_Compass->setChecked(true);
            // This compass click and the altitude 39 with index 0 are expected to be written as
            // direction 45 and altitude 39, as the exiftool check at the end shows.
            form->ImageCompassMouseUp(Qt::LeftButton, {}, 100, 32);
            // Update applies the fields before Remember and Save, so the saved file and the
            // remembered place carry the same values. Saving must raise no message box.
            QTest::mouseClick(form->BitBtnUpdateGPS, Qt::LeftButton);
            form->PMGPS_Remember->trigger();
            form->PMGPS_ArUser->trigger();
            QCOMPARE(answerMessageBox([&] { form->MM_FS->trigger(); }), QString());
            QCOMPARE(form->SoundNo, QStringLiteral("#1"));
        } // quit: the settings are written

        // This window starts from the settings written when the first one was destroyed at the end
        // of the block above.
        auto form = newWindow();
        form->FileOpen(second);
        // The position of the first run comes back in the second photo. 33.8568° is 33° 51.408′
        // and 151.2153° is 151° 12.918′, hence 33/51 and 151/12.
        QCOMPARE(form->ComboBoxLatitude->currentText(), QStringLiteral("南緯"));
        QCOMPARE(form->EditLat1->text() + "/" + form->EditLat2->text(), QStringLiteral("33/51"));
        QCOMPARE(form->EditLon1->text() + "/" + form->EditLon2->text(), QStringLiteral("151/12"));
        // The remembered place survives the restart too, and recalling it fills the cleared name.
        QCOMPARE(placeItems(*form), QStringList{"Opera House#1"});
        form->EditArea->clear();
        placeItem(*form, 0)->trigger();
        QCOMPARE(form->EditArea->text(), QStringLiteral("Opera House"));

        QProcess exiftool;
        // -n prints numbers instead of formatted values and -s3 prints only the values, one per
        // line. simplified() joins them with single spaces for the comparison.
        exiftool.start("exiftool", {"-n", "-s3", "-GPSLatitude", "-GPSLongitude", "-GPSAltitude",
                                    "-GPSImgDirection", "-GPSAreaInformation", first});
        exiftool.waitForFinished(30000);
        QCOMPARE(QString::fromUtf8(exiftool.readAllStandardOutput()).simplified(),
                 QStringLiteral("-33.8568 151.2153 39 45 Opera House"));
    }
};

// Returns a new SeriesTest-style test object, PlacesTest, created without a parent.
QObject* newPlacesTest() {
    return new PlacesTest;
}

#include "PlacesTest.moc"
