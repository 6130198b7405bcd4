/*
 * Sets up the main window, starts and closes the program, and opens a photo by loading its
 * preview, reading its Exif and GPS fields, and comparing its XMP position with the Exif one. The
 * constructor builds the widgets and wires them before FormCreate reads the settings and draws the
 * compass. On its first showing the window is resized and centred, and the file named on the
 * command line is opened. FileOpen runs each opening against the shared Exif engine state
 * (FmStream, ExifStrings, MainWidth/MainHeight), which it resets first and FormDestroy resets
 * again at the end. A photo whose Exif cannot be read leaves saving disabled and its reason in the
 * status bar.
 */
#include "Unit1.h"


#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QWebEngineView>

#include <algorithm>
#include <exception>
#include <new>

#include "BusyCursor.h"
#include "CharacterFilter.h"
#include "CompassImage.h"
#include "Exif.h"
#include "FieldDisplay.h"
#include "FieldMenus.h"
#include "PlainMessage.h"
#include "Preview.h"
#include "GeodotApplication.h"
#include "SoundCues.h"
#include "TemporaryFile.h"

namespace {

// Centred in the screen's free area; a window larger than that keeps its title bar on screen.
void centreOnScreen(QWidget* window) {
    // The window may not be on a screen yet; it is then left where it is.
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(free.center());
    // Clamping after centring keeps the top-left corner inside the free area. For example, a
    // 1200-pixel frame centred in a 1000-pixel area would start at -100; it moves to 0, and only
    // the bottom runs off the screen.
    frame.moveTopLeft(QPoint(std::max(frame.left(), free.left()), std::max(frame.top(), free.top())));
    window->move(frame.topLeft());
}

} // namespace

// The builders create the widgets that connectHandlers and the watchers then wire, so they come
// first. FormCreate comes last because it sets up those widgets from the settings.
TForm1::TForm1(QStringList arguments, QWidget* parent)
    : QMainWindow(parent), arguments_(std::move(arguments)) {
    setObjectName(QStringLiteral("Form1"));
    // The map services' requests have threads of their own: a slow service never holds up the
    // thumbnails of the folder map, which take the global pool.
    ServiceThreads = new QThreadPool(this);
    ServiceThreads->setMaxThreadCount(2);
    sounds_ = new SoundCues(this);
    previewRefresh_ = new PreviewRefresh(this);
    // A sharper decode from the preview refresh replaces the preview shown, through the same path
    // as a fresh opening.
    connect(previewRefresh_, &PreviewRefresh::decoded, this, &TForm1::showPreview);
    buildMenu();
    buildPages();
    prepareMapSurface();
    buildNavigation();
    buildPositionClipboard();
    connectHandlers();
    watchChanges();
    watchPosition();
    watchPlaces();
    setAcceptDrops(true);
    ShowValuesFromTheirStart(this);
    // This is sized now and again in showEvent, once status bar items added after construction
    // have their size.
    fitClientArea();
    FormCreate();
}

TForm1::~TForm1() {
    // FormDestroy returns at once after its first run, so the settings are written and the engine
    // reset only once.
    FormDestroy();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::connectHandlers() {
    // Each menu item and its tool button share one handler, so both paths behave the same.
    connect(MM_FO, &QAction::triggered, this, Guarded([this] { MM_FOClick(); }));
    connect(SB_FO, &QToolButton::clicked, this, Guarded([this] { MM_FOClick(); }));
    connect(MM_FS, &QAction::triggered, this, Guarded([this] { MM_FSClick(); }));
    connect(SB_FS, &QToolButton::clicked, this, Guarded([this] { MM_FSClick(); }));
    connect(MM_FN, &QAction::triggered, this, Guarded([this] { MM_FNClick(); }));
    connect(SB_FN, &QToolButton::clicked, this, Guarded([this] { MM_FNClick(); }));
    connect(SB_FR, &QToolButton::clicked, this, Guarded([this] { SB_FRClick(); }));
    connect(MM_FX, &QAction::triggered, this, Guarded([this] { MM_FXClick(); }));
    connect(SB_Exit, &QToolButton::clicked, this, Guarded([this] { MM_FXClick(); }));
    connect(MM_CC, &QAction::triggered, this, Guarded([this] { MM_CCClick(); }));
    connect(MM_CL, &QAction::triggered, this, Guarded([this] { MM_CLClick(); }));
    connect(MM_CV, &QAction::triggered, this, Guarded([this] { MM_CVClick(); }));

    // One handler serves both layers, because the arrow layer has the same geometry and lies over
    // the face. A release on either reaches ImageCompassMouseUp with the same x and y.
    const auto mouseUp = Guarded([this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p) {
        ImageCompassMouseUp(b, m, p.x(), p.y());
    });
    connect(ImageCompass, &CompassImage::mouseReleased, this, mouseUp);
    connect(ImageArrow, &CompassImage::mouseReleased, this, mouseUp);
    connect(ImageArrow, &CompassImage::doubleClicked, this,
            Guarded([this] { ImageArrowDblClick(); }));
    // Runs for a user's click and for every change made from code, as long as the tick changes.
    connect(CB_Compass, &QCheckBox::toggled, this, Guarded([this] { CB_CompassClick(); }));

    connect(BitBtnUpdateGPS, &QPushButton::clicked, this,
            Guarded([this] { BitBtnUpdateGPSClick(); }));
    connect(BitBtnRemove, &QPushButton::clicked, this, Guarded([this] { BitBtnRemoveClick(); }));
    connect(PMRemove_Location, &QAction::triggered, this,
            Guarded([this] { PMRemove_LocationClick(); }));
    connect(ButtonResetLatLon, &QPushButton::clicked, this,
            Guarded([this] { ButtonResetLatLonClick(); }));
    connect(ButtonFindPlace, &QPushButton::clicked, this,
            Guarded([this] { ButtonFindPlaceClick(); }));
    connect(ButtonGetPos, &QPushButton::clicked, this, Guarded([this] { ButtonGetPosClick(); }));
    connect(ButtonGetAreaName, &QPushButton::clicked, this,
            Guarded([this] { ButtonGetAreaNameClick(); }));
    connect(ButtonGetAltitude, &QPushButton::clicked, this,
            Guarded([this] { ButtonGetAltitudeClick(); }));
    connect(PMX_Backup, &QAction::triggered, this, Guarded([this] { PMX_BackupClick(); }));
    connect(PMX_Restore, &QAction::triggered, this, Guarded([this] { PMX_RestoreClick(); }));
    connect(PMX_Clear, &QAction::triggered, this, Guarded([this] { PMX_ClearClick(); }));
    connect(PMGPS_Remember, &QAction::triggered, this, Guarded([this] { PMGPS_RememberClick(); }));
    connect(PMGPS_ArUser, &QAction::triggered, this, Guarded([this] { PMGPS_ArUserClick(); }));
    connect(PMGPS, &QMenu::aboutToShow, this, Guarded([this] { PMGPSPopup(); }));
    connect(PMGPS_Backup, &QAction::triggered, this, Guarded([this] { PMGPS_BackupClick(); }));
    connect(PMGPS_Restore, &QAction::triggered, this, Guarded([this] { PMGPS_RestoreClick(); }));
    // Each latitude and longitude edit gets its key-press member function through a
    // CharacterFilter. The member pointer is called on this window for every key.
    const std::pair<QLineEdit*, void (TForm1::*)(QChar&)> keyFilters[] = {
        {EditLat1, &TForm1::EditLat1KeyPress}, {EditLat2, &TForm1::EditLat2KeyPress},
        {EditLat3, &TForm1::EditLat3KeyPress}, {EditLon1, &TForm1::EditLon1KeyPress},
        {EditLon2, &TForm1::EditLon2KeyPress}, {EditLon3, &TForm1::EditLon3KeyPress},
    };
    for (const auto& [field, keyPress] : keyFilters)
        new CharacterFilter(field, [this, keyPress](QChar& Key) { (this->*keyPress)(Key); });
    OpenPopupMenusWithShiftF10(this);
    // Needed so that eventFilter sees Image1's resizes and can refit the preview.
    Image1->installEventFilter(this);
}

void TForm1::FormCreate() {
    // The engine's streams and listing live in the engine; they start empty.
    Exif::ResetEngine();
    Exif::ProgramName = QStringLiteral(GEODOT_NAME).toStdU16String();
    MemoInfo->clear();
    // Until a photo is open, the empty pages say how to open one.
    const QString hint = QStringLiteral("写真を開くか、ここにドロップしてください");
    MemoInfo->setPlaceholderText(hint);
    Image1->setText(hint);
    // Saving and the restore items stay off until FileOpen reads a photo successfully.
    for (QAction* a : {MM_FS, MM_FN, PMGPS_Restore, PMX_Restore})
        a->setEnabled(false);
    for (QToolButton* b : {SB_FS, SB_FN, SB_FR})
        b->setEnabled(false);
    PageControl1->setCurrentWidget(TabSheetInfo);

    ExeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    Version = QStringLiteral(GEODOT_VERSION_TEXT);
    Exif::ProgramVersion = Version.toStdU16String();
    setWindowTitle(ExeName + QStringLiteral("  v") + Version);

    LocationRemember.clear();
    PMGPSCount = int(PMGPS->actions().size());
    BeepFreq = 494;
    INIFile = ExeName + QStringLiteral(".ini");
    // GetPath ignores its number. A trailing slash is added only when missing, so a path ending in
    // "config" becomes "config/NORVANE/".
    INIPath = GetPath(26);
    if (!INIPath.endsWith(u'/'))
        INIPath += u'/';
    INIPath += QStringLiteral("NORVANE/");
    ReadIni();

    // The compass: a 133 × 133 face with the arrow layer over it and the tick box below.
    const int side = 133;
    CB_Compass->adjustSize();
    PanelCompass->setFixedSize(side, CB_Compass->height() + side);
    ImageCompass->setGeometry(0, 0, side, side);
    CB_Compass->move(12, side);
    // Integer halves of 133, giving 66 for each.
    CenterX = ImageCompass->width() / 2;
    CenterY = ImageCompass->height() / 2;
    ImageArrow->setGeometry(0, 0, side, side);
    clearArrow();
    // The arrow reaches 80% of the face's radius: 133 / 2.0 × 0.8 = 53.2.
    arrow = float(ImageCompass->width() / 2.0 * 0.8);
    try {
        SetCompassBG(CNo);
    } catch (const std::exception&) {
        // A number from an edited settings file that names no face: start-up goes on with the
        // default face.
        CNo = 12;
        SetCompassBG(CNo);
    }
    // Until a photo is open, the GPS fields hold the default location (場所を表示 shows it).
    ExifDetails::PrepareRegistersForOpen(DefaultLocationFor(DefPos));
    // This comes after the registers hold the default location, so the fields show it.
    ResetLatLonAlt();
    positionShown();
}

void TForm1::fitClientArea() {
    // The client area between the menu bar and the status bar.
    resize(706, 719 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first showing recentres and opens the argument; later showings leave the position
    // and photo alone.
    if (!shown_) {
        shown_ = true;
        // What was added to the status bar since (the GPS log's line) counts now; placed once
        // its size is final, before it reaches the screen.
        fitClientArea();
        centreOnScreen(this);
        FormShow();
    }
}

void TForm1::FormShow() {
    // The first argument names a file to open; further arguments are ignored.
    if (arguments_.size() > 1)
        FileOpen(arguments_.at(1));
}

void TForm1::FormDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    // The settings are written before anything below deletes the browser or clears the engine.
    WriteIni();
    // Listeners get this signal while the browser and the engine's state still exist.
    emit destroying();
    // The browser goes first, before the rest of the window.
    delete WebBrowser1;
    // The pointer is cleared so nothing later touches the deleted browser.
    WebBrowser1 = nullptr;
    Exif::ResetEngine();
    LocationRemember.clear();
}

QString TForm1::GetPath(int nFolder) {
    // Only the per-user configuration folder is asked for.
    Q_UNUSED(nFolder);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Drags without URLs are not accepted, so no drop reaches dropEvent for them.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    // Only the first dropped file is opened.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    // The current photo is replaced only when ConfirmLeave agrees; otherwise the drop is accepted
    // but nothing opens.
    if (ConfirmLeave())
        FileOpen(urls.first().toLocalFile());
}

void TForm1::FileOpen(const QString& FileName) {
    BusyCursor busy;
    const QFileInfo asked(FileName);
    OpenDialogFolder = asked.absolutePath();
    OpenDialogFileName = asked.fileName();
    MemoInfo->clear();
    // The engine is reset before the preview, because a preview failure pushes its line into the
    // fresh ExifStrings listing.
    Exif::ResetEngine();
    PageControl1->setCurrentWidget(TabSheetInfo);
    MemoInfo->setFocus();
    // The emptied page is painted before the work starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    auto disableSaving = [this] {
        for (QAction* a : {MM_FS, MM_FN})
            a->setEnabled(false);
        for (QToolButton* b : {SB_FS, SB_FN})
            b->setEnabled(false);
    };
    try {
        QSize full;
        // LoadPreview returns a picture for the page's size and fills full with the photo's own
        // size, which the engine keeps as MainWidth and MainHeight.
        const QImage picture = LoadPreview(FileName, TabSheetPic->size(), full);
        showPreview(picture);
        previewRefresh_->shown(FileName, picture.size(), full);
        Exif::MainWidth = full.width();
        Exif::MainHeight = full.height();
    } catch (const std::exception&) {
        Exif::ExifStrings.push_back(u"  *** Unable to load image.");
        showPreview({});
        previewRefresh_->shown({}, {}, {});
        ResetLatLonAlt();
        disableSaving();
        SoundNo = QStringLiteral("#4");
        PlaySoundNo();
    }

    setWindowTitle(ExeName + QStringLiteral("  v") + Version + QStringLiteral("  [") +
                   asked.fileName() + QStringLiteral("]"));
    // The registers start from the default location before the photo is read, so a photo without
    // GPS shows it.
    ExifDetails::PrepareRegistersForOpen(DefaultLocationFor(DefPos));

    bool opened = false;
    QString failure;
    try {
        // What saves cut short left beside the photo goes before it is read, at every opening:
        // the window may run for days.
        Exif::RemoveStaleTemporaryFiles(QFileInfo(FileName).canonicalPath().toStdString());
        Exif::FmStream.loadFromFile(FileName.toStdString());
        if (!Exif::AnalyzeExif())
            throw Exif::EngineError(notJpegReason(asked.fileName()));
        // Taken from the tables as read; showNoPositionNotice uses it at the end of FileOpen.
        openedWithoutPosition_ = !Exif::GpsPositionOfTables();
        ResetExif();
        LoadGPS();
        opened = true;
    } catch (const std::exception& e) {
        opened = false;
        failure = QString::fromUtf8(e.what());
    }
    if (opened) {
        for (QAction* a : {MM_FS, MM_FN})
            a->setEnabled(true);
        for (QToolButton* b : {SB_FS, SB_FN, SB_FR})
            b->setEnabled(true);
        CurrentFileName = FileName;
        // When the stream gives no fingerprint, value_or stores an empty one.
        knownContent_ = Exif::FmStream.sourceFingerprint().value_or(Exif::ContentFingerprint{});
        knownFile_ = FileName;
        try {
            FileDate = Exif::FileTimeOf(FileName.toStdString());
        } catch (const Exif::EngineError&) {
            // the previous time stays
        }
        // Emitted after CurrentFileName is set and saving is enabled, so receivers see the new
        // photo.
        emit photoOpened();
        reportXmpPosition();
    } else {
        Exif::ExifStrings.push_back(u"*** ERROR ***");
        // The listing keeps the engine's own lines; the status bar says it in words.
        statusBar()->showMessage(failure);
        openedWithoutPosition_ = false;
        ResetLatLonAlt();
        disableSaving();
        SoundNo = QStringLiteral("#4");
        PlaySoundNo();
    }
    // The listing is shown whether or not the opening succeeded, including the error line.
    MemoInfo->setPlainText(QString::fromStdU16String(Exif::ListingText(Exif::ExifStrings)));
    changesSaved();
    showNoPositionNotice();
}

std::string TForm1::notJpegReason(const QString& name) {
    // Every JPEG starts with its start-of-image marker.
    Exif::FmStream.seek(0);
    const bool marked = Exif::FmStream.readByte() == 0xFF && Exif::FmStream.readByte() == 0xD8;
    return QString::fromUtf8(marked ? "「%1」の JPEG の構造を読み取れません" : "「%1」は JPEG 写真ではありません")
        .arg(name)
        .toStdString();
}

void TForm1::reportXmpPosition() {
    // An earlier message and tool tip are cleared, so a photo whose XMP agrees leaves the bar
    // empty.
    statusBar()->clearMessage();
    statusBar()->setToolTip({});
    const auto say = [this](const QString& message, const QString& details) {
        statusBar()->showMessage(message);
        statusBar()->setToolTip(details);
    };
    const Exif::XmpReport xmp = Exif::ReadXmpPosition();
    // An XMP that cannot be read gets only this message; no position is compared.
    if (!xmp.problem.empty()) {
        say(QStringLiteral("XMP を読めません（%1）。保存しても XMP は変更しません")
                .arg(QString::fromStdString(xmp.problem)),
            {});
        return;
    }
    // Short enough for the status bar; the tool tip names where the copy is.
    const auto where = [](const Xmp::Copy& c) {
        // Five decimals, so 35.681236 shows as 35.68124.
        return QStringLiteral("%1, %2").arg(c.latitude, 0, 'f', 5).arg(c.longitude, 0, 'f', 5);
    };
    const std::optional<Xmp::Copy> exif = Exif::GpsPositionOfTables();
    // The first copy that has no Exif position beside it, or lies more than 1 m from the Exif
    // position, decides the message. Copies within 1 m say nothing, and when none differ the bar
    // stays empty.
    for (const Xmp::Copy& copy : xmp.copies) {
        const QString details = QString::fromStdString(Xmp::HolderName(copy.holder) + ": " +
                                                       Exif::PositionText(copy));
        if (!exif) {
            say(QStringLiteral("XMP に位置があります（%1）。Exif には位置がありません").arg(where(copy)), details);
            return;
        }
        const double metres = Exif::DistanceInMetres(exif->latitude, exif->longitude, copy.latitude,
                                                     copy.longitude);
        if (metres > 1) {
            // Under 10 km the distance is given in whole metres (1234.6 gives "1235 m"); beyond
            // that in tenths of a km (12345 gives "12.3 km").
            const QString distance = metres < 10000 ? QStringLiteral("%1 m").arg(qRound(metres))
                                                    : QStringLiteral("%1 km").arg(metres / 1000, 0, 'f', 1);
            say(QStringLiteral("XMP の位置（%1）が Exif の位置（%2）と %3 離れています")
                    .arg(where(copy), where(*exif), distance),
                details);
            return;
        }
    }
}

void TForm1::showPreview(const QImage& picture) {
    preview_ = picture;
    fitPreview();
}

void TForm1::fitPreview() {
    // Stretched to the page, keeping the picture's proportions.
    if (preview_.isNull() || TabSheetPic->width() < 2) {
        Image1->setPixmap(QPixmap::fromImage(preview_));
        return;
    }
    // Scaled to the label's own size; eventFilter calls this again on each resize of the label.
    Image1->setPixmap(QPixmap::fromImage(preview_).scaled(Image1->size(), Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image1 && event->type() == QEvent::Resize) {
        fitPreview();
        // The preview refresh is told the label's new size as well.
        previewRefresh_->resized(Image1->size());
    }
    // Every event still goes on to the base filter, so nothing is swallowed here.
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::MM_FXClick() {
    close();
}

void TForm1::MM_CCClick() {
    // With no dialog set, the menu item does nothing.
    if (ConfigDialog)
        ConfigDialog->exec();
}

void TForm1::MM_CLClick() {
    if (LocationsDialog)
        LocationsDialog->exec();
}

QString TForm1::VersionText() const {
    return QStringLiteral("<") + ExeName + QStringLiteral(">(64bit) v") + Version;
}

void TForm1::MM_CVClick() {
    showPlainMessage(this, QMessageBox::Information, ExeName, VersionText());
}

void TForm1::PlaySoundNo() {
    sounds_->play(SoundNo);
}

void TForm1::Beep() {
    // BeepFreq is 494 from FormCreate unless something changes it later.
    sounds_->beep(BeepFreq, 200);
}
