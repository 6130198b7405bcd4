// The frame of the main window: what a fresh window shows, its controls, the command line and
// dropped files, errors escaping a handler, and the sound clips.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "CompassImage.h"
#include "GeodotApplication.h"
#include "WindowTest.h"

using namespace windowtest;

// Each private slot runs as one test case. Every case first makes a ConfigHome and only then the
// window from newWindow, so the window is always built on that case's own settings.
class FrameTest : public QObject {
    Q_OBJECT

private slots:
    void aFreshWindowShowsNameAndVersionAndNothingToSave() {
        // Locals are destroyed in reverse order, so the window is destroyed before the ConfigHome
        // it was built on.
        ConfigHome home;
        auto form = newWindow();
        form->show();
        // The caption is the executable name, two spaces and the version. Once a file is open, two
        // more spaces and the file name in brackets follow it.
        QCOMPARE(form->windowTitle(), QStringLiteral(GEODOT_TEST_EXE "  v0.2.3a"));
        // These actions must start disabled with nothing open. The loop's message names whichever
        // action fails by its objectName.
        for (QAction* a : {form->MM_FS, form->MM_FN, form->PMGPS_Restore, form->PMX_Restore})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        for (QToolButton* b : {form->SB_FS, form->SB_FN, form->SB_FR})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        // These actions work with no photo open, so they must already be enabled.
        for (QAction* a : {form->MM_FO, form->MM_FX, form->MM_CC, form->MM_CL, form->MM_CV,
                           form->PMGPS_Remember})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(form->SB_FO->isEnabled() && form->SB_Exit->isEnabled());
        // No Exif text yet: the memo only shows its placeholder.
        QVERIFY(form->MemoInfo->toPlainText().isEmpty());
        // The empty pages say how to open a photo, and the GPS fields hold the default location
        // (場所を表示 shows it), without the notice meant for a photo.
        const QString hint = QStringLiteral("写真を開くか、ここにドロップしてください");
        QCOMPARE(form->MemoInfo->placeholderText(), hint);
        QCOMPARE(form->Image1->text(), hint);
        // The fields are compared as text, so each must read exactly as written here, the last
        // field's digits included.
        QCOMPARE(latitudeFields(*form), (QStringList{"北緯", "35", "40", "53.0999984741211"}));
        QVERIFY(form->LabelNoPosition->isHidden());
        QVERIFY(!form->HasUnsavedChanges());
        // A fresh window starts on the first tab, the Exif information page.
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheetInfo);
        // The pop-up's fixed items: backup and restore, paste and copy, the two place items, and
        // the three separators.
        QCOMPARE(form->PMGPSCount, 9);
        QCOMPARE(form->BeepFreq, 494);
    }

    // The tab captions, the whole menu bar and the tool buttons' tooltips and icons are checked
    // against the program's own texts.
    void captionsAndHintsAreTheProgramsOwn() {
        ConfigHome home;
        auto form = newWindow();
        QStringList tabs;
        // Tabs are read by index, so the expected list also fixes their order.
        for (int i = 0; i < form->PageControl1->count(); ++i)
            tabs << form->PageControl1->tabText(i);
        QCOMPARE(tabs, (QStringList{"Exif情報", "イメージ", "Exif編集", "ＧＰＳ"}));

        QStringList menu;
        // Each top-level menu's caption comes first, then its items. A separator becomes "-", so
        // the expected list fixes where each separator falls.
        for (QAction* top : form->menuBar()->actions()) {
            menu << top->text();
            for (QAction* item : top->menu()->actions())
                menu << (item->isSeparator() ? QStringLiteral("-") : item->text());
        }
        QCOMPARE(menu, (QStringList{"ファイル (&F)", "開く (&O)", "次の写真", "前の写真", "-",
                                    "上書き保存 (&S)",
                                    "名前を付けて保存 (&N)", "GPSログを読み込む… (&G)",
                                    "撮影時刻の補正… (&T)", "フォルダーの写真にログを適用… (&A)",
                                    "フォルダーの地図… (&M)", "-", "終了 (&X)", "設定 (&C)",
                                    "設定 (&C)", "ロケーション記録の削除 (&L)", "-",
                                    "バージョン (&V)"}));

        // Each tool button is paired with its English tooltip. The tooltip is compared as Latin-1
        // text.
        const std::pair<QToolButton*, const char*> hints[] = {
            {form->SB_FO, "File Open"},
            {form->SB_FR, "Reload"},
            {form->SB_FS, "File Save (Overwrite)"},
            {form->SB_FN, "File Save (New File)"},
            {form->SB_Exit, "Exit"},
        };
        for (const auto& [button, hint] : hints) {
            QCOMPARE(button->toolTip(), QString::fromLatin1(hint));
            // Every button needs an icon as well. The tooltip doubles as the failure message.
            QVERIFY2(!button->icon().isNull(), hint);
        }
    }

    void theVersionBoxNamesProgramAndVersion() {
        ConfigHome home;
        auto form = newWindow();
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // answerMessageBox runs the action and returns the text of the box it opens. Through the
        // pointer it also hands back that box's icon.
        QCOMPARE(answerMessageBox([&] { form->MM_CV->trigger(); }, &icon),
                 QStringLiteral("<" GEODOT_TEST_EXE ">(64bit) v0.2.3a"));
        QCOMPARE(icon, QMessageBox::Information);
    }

    // One row per control: its object name and the class it must be or derive from.
    void everyControlIsThereByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        const char* const controls[][2] = {
            {"Panel1", "QWidget"}, {"PageControl1", "QTabWidget"},
            {"MemoInfo", "QPlainTextEdit"}, {"Image1", "QLabel"},
            {"Edit010E", "QLineEdit"}, {"Edit013B", "QLineEdit"}, {"Edit8298A", "QLineEdit"},
            {"Edit8298B", "QLineEdit"}, {"RichEdit9286", "QPlainTextEdit"},
            {"EditA430", "QLineEdit"}, {"Shape1", "QFrame"}, {"Shape2", "QFrame"},
            {"Label8", "QLabel"}, {"Label19", "QLabel"},
            {"LabelURL", "QLabel"}, {"ComboBoxLatitude", "QComboBox"},
            {"ComboBoxLongitude", "QComboBox"}, {"ComboBoxAltitude", "QComboBox"},
            {"EditLat1", "QLineEdit"}, {"EditLat3", "QLineEdit"}, {"EditLon1", "QLineEdit"},
            {"EditLon3", "QLineEdit"}, {"EditAlt", "QLineEdit"}, {"EditArea", "QLineEdit"},
            {"BitBtnUpdateGPS", "QPushButton"}, {"BitBtnRemove", "QPushButton"},
            {"ButtonResetLatLon", "QPushButton"}, {"ButtonFindPlace", "QPushButton"},
            {"ButtonGetPos", "QPushButton"}, {"ShapeBrowser", "QFrame"},
            {"PanelCompass", "QWidget"}, {"ImageCompass", "CompassImage"},
            {"ImageArrow", "CompassImage"}, {"CB_Compass", "QCheckBox"},
            {"PMX", "QMenu"}, {"PMGPS", "QMenu"},
            {"PMX_Backup", "QAction"}, {"PMX_Restore", "QAction"}, {"PMX_Clear", "QAction"},
            {"PMGPS_Backup", "QAction"}, {"PMGPS_Restore", "QAction"},
            {"PMGPS_ArUser", "QAction"}, {"PMGPS_Remember", "QAction"},
            {"FormConfig", "TFormConfig"}, {"FormLocations", "TFormLocations"},
        };
        // Each row is named after its control, so a failure says which control is missing.
        for (const auto& [name, kind] : controls)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind);
    }
    void everyControlIsThereByName() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        ConfigHome home;
        auto form = newWindow();
        // findChild searches the whole object tree by objectName. Asking for a QObject lets menus,
        // actions and the child forms be found as well as widgets.
        QObject* control = form->findChild<QObject*>(name);
        QVERIFY2(control, qPrintable(name));
        // inherits() walks the meta-object chain, so a subclass of the named kind passes. On
        // failure the message gives the actual class.
        QVERIFY2(control->inherits(kind.toLatin1()), control->metaObject()->className());
    }

    void theCommandLineOpensTheFirstFileOnly() {
        ConfigHome home;
        // The list reads like argv: the executable first, then two photos. Only the first photo
        // may be opened.
        auto form = newWindow({QStringLiteral(GEODOT_TEST_EXE),
                               fixture("canon-eos40d-gimp-le-gps-versiononly.jpg"),
                               fixture("google-pixel-le-gps.jpg")});
        // Nothing is loaded while the window is still hidden.
        QVERIFY(form->MemoInfo->toPlainText().isEmpty()); // nothing before the window shows
        form->show();
        // Once the window is exposed, the file from the command line has been read.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form->windowTitle().endsWith("  [canon-eos40d-gimp-le-gps-versiononly.jpg]"));
        QVERIFY(form->MemoInfo->toPlainText().contains("Canon EOS 40D"));
        // With a file open, saving and reloading become possible.
        QVERIFY(form->MM_FS->isEnabled() && form->SB_FS->isEnabled() && form->SB_FR->isEnabled());
        // CurrentFileName keeps the full path of the first argument. The second photo is ignored.
        QCOMPARE(form->CurrentFileName, fixture("canon-eos40d-gimp-le-gps-versiononly.jpg"));
    }

    void aDropOpensTheFirstFileOnly() {
        ConfigHome home;
        auto form = newWindow();
        form->show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(fixture("google-pixel-le-gps.jpg")),
                      QUrl::fromLocalFile(fixture("canon-eos40d-gimp-le-gps-versiononly.jpg")),
                      QUrl::fromLocalFile(fixture("no-exif-jfif.jpg"))});
        // The window must accept the drag enter, or Qt would never deliver the drop to it.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(form.get(), &enter);
        QVERIFY(enter.isAccepted());
        // Three files are dropped at once. Only the first in the list, the Pixel photo, may end up
        // open.
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(form.get(), &drop);
        QVERIFY2(form->windowTitle().endsWith("  [google-pixel-le-gps.jpg]"), qPrintable(form->windowTitle()));
        QCOMPARE(form->CurrentFileName, fixture("google-pixel-le-gps.jpg"));
        // Opening puts up a busy cursor. It must be taken down again once the drop is handled.
        QVERIFY(!QApplication::overrideCursor()); // the busy cursor is gone again
    }

    // Opening a text file instead of a JPEG must fail visibly and leave the save and reload
    // controls off.
    void aFileThatIsNoJpegEndsInAnErrorLineAndTheFailureSound() {
        ConfigHome home;
        auto form = newWindow();
        form->FileOpen(fixture("README.md"));
        // The memo ends with the error marker rather than with Exif text.
        QVERIFY(form->MemoInfo->toPlainText().endsWith("*** ERROR ***"));
        // "#4" names the clip that the sound data rows below list as the failure sound.
        QCOMPARE(form->SoundNo, QStringLiteral("#4"));
        QVERIFY(!form->MM_FS->isEnabled() && !form->SB_FN->isEnabled());
        // Reload stays disabled because no file was ever open in this window.
        QVERIFY(!form->SB_FR->isEnabled()); // nothing was ever open
    }

    // An exception from a menu handler must surface as a critical box, leave the window running
    // and let the next action work.
    void anActionThatFailsShowsWhyAndTheWindowStaysUsable() {
        ConfigHome home;
        // A remembered place cut short in an edited settings file.
        writeText(home.settingsFile(), QStringLiteral("[Location]\n0=Broken=0,35\n"));
        auto form = newWindow();
        form->show();
        // The first PMGPSCount entries of the pop-up are its fixed items, nine of them in a fresh
        // window. So this index is the first remembered place, the one from the settings file.
        QAction* place = form->PMGPS->actions().at(form->PMGPSCount);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The box shows the handler's own error text as it stands.
        QCOMPARE(answerMessageBox([&] { place->trigger(); }, &icon),
                 QStringLiteral("List index out of bounds (2)"));
        QCOMPARE(icon, QMessageBox::Critical);
        // The area name was already set when the error struck, and it is not undone.
        QCOMPARE(form->EditArea->text(), QStringLiteral("Broken")); // done before the error
        QVERIFY(form->isVisible());
        // The window still answers another action after the error.
        QCOMPARE(answerMessageBox([&] { form->MM_CV->trigger(); }),
                 QStringLiteral("<" GEODOT_TEST_EXE ">(64bit) v0.2.3a"));
    }

    // One row per resource clip: its file name and its expected length in seconds.
    void theSoundClipsAreStereo16BitAt44kHz_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<double>("seconds");
        QTest::newRow("#1 saved") << "1" << 1.41;
        QTest::newRow("#2 erased") << "2" << 1.19;
        QTest::newRow("#3 updated") << "3" << 1.09;
        QTest::newRow("#4 failed") << "4" << 0.62;
    }
    void theSoundClipsAreStereo16BitAt44kHz() {
        QFETCH(QString, clip);
        QFETCH(double, seconds);
        // The clips are read from the Qt resources, not from disk.
        QFile file(QStringLiteral(":/sounds/%1.wav").arg(clip));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        // These read little-endian values. Casting each byte to uchar first stops a byte above
        // 0x7F from sign-extending into the high bits.
        auto u16 = [&](int at) { return quint16(uchar(wav[at]) | uchar(wav[at + 1]) << 8); };
        auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
        // The offsets follow the canonical WAV layout: a 16-byte fmt chunk after "WAVEfmt ", with
        // the data chunk starting right after it at byte 36.
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(u16(20), 1);        // PCM
        QCOMPARE(u16(22), 2);        // stereo
        QCOMPARE(u32(24), 44100u);   // samples per second
        QCOMPARE(u16(34), 16);       // bits per sample
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        // 16-bit stereo takes 2 channels × 2 bytes, which is 176400 bytes per second at 44100 Hz.
        // A data size of 248724 bytes therefore gives 1.41 s.
        const double length = u32(40) / (44100.0 * 4);
        // The length may be off by less than 20 ms. The message gives the measured length.
        QVERIFY2(qAbs(length - seconds) < 0.02, qPrintable(QString::number(length)));
    }
};

// Returns a new FrameTest. The caller owns it and runs it.
QObject* newFrameTest() {
    return new FrameTest;
}

#include "FrameTest.moc"
