#include "Startup.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include "Background.h"
#include "FolderMapHost.h"
#include "FolderMapWindow.h"
#include "GeodotApplication.h"
#include "GpsLogTools.h"
#include "IniFile.h"
#include "MapPage.h"
#include "Unit1.h"
#include "UnitConfig.h"
#include "UnitLocations.h"

namespace {

// The place name at a position from the main window's map services, asked on its service
// threads; this thread handles events meanwhile, so that the window is drawn and a 中止 is
// seen, and stops waiting once `stop` says so (the answer, when it comes, is dropped).
std::optional<Places::PlaceName> placeNameWaiting(TForm1* form, double lat, double lon,
                                                  const std::function<bool()>& stop,
                                                  std::string& why) {
    why.clear();
    if (stop())
        return std::nullopt;
    const std::shared_ptr<Places::PlaceServices> services = form->placeServices();
    std::optional<Places::PlaceName> name;
    QEventLoop waiting;
    RunInBackground<std::optional<Places::PlaceName>>(
        form->ServiceThreads, &waiting,
        [services, lat, lon] { return services->NameAt(lat, lon); },
        [&](std::optional<std::optional<Places::PlaceName>> answer, QString error) {
            if (answer)
                name = std::move(*answer);
            else
                why = error.toStdString();
            waiting.quit();
        });
    // A progress dialog says it was cancelled through its state, not through this loop.
    QTimer polling;
    QObject::connect(&polling, &QTimer::timeout, &waiting, [&] {
        if (stop())
            waiting.quit();
    });
    polling.start(50);
    waiting.exec();
    return name;
}

// The main window as the GPS log tools see it.
class FormLogHost final : public GpsLogHost {
public:
    explicit FormLogHost(TForm1* form) : form_(form) {}

    QMainWindow* window() const override { return form_; }
    void addFileMenuItem(QAction* item) override { form_->MM_F->insertAction(form_->N2, item); }
    QString title() const override { return form_->ExeName; }
    QString photoPath() const override { return form_->CurrentFileName; }
    bool confirmLeave() override { return form_->ConfirmLeave(); }
    void openPhoto(const QString& path) override { form_->FileOpen(path); }
    void fillPosition(double latitude, double longitude, double altitude) override {
        form_->ShowPosition(latitude, longitude);
        form_->ShowAltitude(altitude);
    }
    void showLogMarker(double latitude, double longitude, const QString& caption) override {
        form_->ShowLogMarker(latitude, longitude, caption);
    }
    void showTrack(const QJsonArray& lines) override { form_->setMapTrack(lines); }
    void fitTrack() override { form_->fitMapToTrack(); }
    const ServiceSettings& serviceSettings() const override { return form_->PlaceServiceSettings; }
    std::optional<Places::PlaceName> placeNameAt(double lat, double lon,
                                                 const std::function<bool()>& stop,
                                                 std::string& why) override {
        return placeNameWaiting(form_, lat, lon, stop, why);
    }

private:
    TForm1* form_;
};

// The main window as the folder map sees it.
class FormFolderHost final : public FolderMapHost {
public:
    FormFolderHost(TForm1* form, GpsLogTools* logs) : form_(form), logs_(logs) {}

    QString photoPath() const override { return form_->CurrentFileName; }
    bool openPhoto(const QString& path) override {
        if (!form_->ConfirmLeave())
            return false;
        form_->FileOpen(path);
        form_->raise();
        form_->activateWindow();
        return true;
    }
    bool releaseEngine() override { return form_->ConfirmLeave(); }
    void restoreEngine() override {
        if (!form_->CurrentFileName.isEmpty())
            form_->FileOpen(form_->CurrentFileName);
    }
    QList<Place> rememberedPlaces() const override {
        QList<Place> places;
        for (const TForm1::Place& p : form_->RememberedPlaces())
            places.append({p.name, p.latitude, p.longitude});
        return places;
    }
    QJsonArray track() const override { return logs_ ? logs_->trackLines() : QJsonArray(); }
    QWebEngineProfile* mapProfile() override { return form_->MapProfile(); }
    const ServiceSettings& serviceSettings() const override { return form_->PlaceServiceSettings; }
    std::optional<Places::PlaceName> placeNameAt(double lat, double lon,
                                                 const std::function<bool()>& stop,
                                                 std::string& why) override {
        return placeNameWaiting(form_, lat, lon, stop, why);
    }

private:
    TForm1* form_;
    QPointer<GpsLogTools> logs_;
};

// Asks the folder map to let its unsaved changes go before the main window closes.
class CloseGuard : public QObject {
public:
    CloseGuard(QPointer<FolderMapWindow>* window, QObject* parent)
        : QObject(parent), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && *window_ && !(*window_)->confirmLeave()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<FolderMapWindow>* window_;
};

// フォルダーの地図 in the file menu and on the toolbar: the open photo's folder, or the last one
// shown, in a window of its own made when first asked for.
void AddFolderMap(TForm1* form, GpsLogTools* logs) {
    auto* host = new FormFolderHost(form, logs);
    auto* window = new QPointer<FolderMapWindow>;
    QObject::connect(form, &TForm1::destroying, [host, window] {
        delete window->data();
        delete window;
        delete host;
    });
    // Closing the main window closes this one: its unsaved changes are offered first.
    form->installEventFilter(new CloseGuard(window, form));
    auto open = [form, host, window] {
        if (!*window)
            *window = new FolderMapWindow(*host, form);
        FolderMapWindow* w = *window;
        const QString photo = form->CurrentFileName;
        const QString folder = photo.isEmpty() ? QString() : QFileInfo(photo).absolutePath();
        if (!folder.isEmpty() && folder != w->Photos->folder())
            w->OpenFolder(folder);
        w->show();
        w->raise();
        w->activateWindow();
    };
    QObject::connect(logs, &GpsLogTools::trackChanged, form, [window] {
        if (*window)
            (*window)->showTrack();
    });
    auto* item = new QAction(QStringLiteral("フォルダーの地図… (&M)"), form);
    item->setObjectName(QStringLiteral("MM_FM"));
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    form->MM_F->insertAction(form->N2, item);
    QObject::connect(item, &QAction::triggered, form, Guarded(open));
    auto* button = new QToolButton(form->Panel1);
    button->setObjectName(QStringLiteral("SB_FM"));
    button->setAutoRaise(true);
    button->setIcon(form->style()->standardIcon(QStyle::SP_DirIcon));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(QStringLiteral("フォルダーの地図"));
    // After the file buttons, before the space that keeps 終了 at the right.
    if (auto* row = qobject_cast<QBoxLayout*>(form->Panel1->layout()))
        row->insertWidget(4, button);
    QObject::connect(button, &QToolButton::clicked, form, Guarded(open));
}

// Positions from GPS logs: items in the file menu, a line in the status bar, their own
// settings in the window's settings file.
GpsLogTools* AddGpsLogTools(TForm1* form) {
    auto* logs = new GpsLogTools(std::make_unique<FormLogHost>(form));
    logs->readSettings(IniFile((form->INIPath + form->INIFile).toStdString()));
    QObject::connect(form, &TForm1::settingsWriting, logs,
                     [logs](IniFile& ini) { logs->writeSettings(ini); });
    QObject::connect(form, &TForm1::photoOpened, logs, [logs] { logs->photoOpened(); });
    // Saving is disabled when a file fails to open: the log's position was the previous photo's.
    QObject::connect(form->MM_FS, &QAction::enabledChanged, logs, [logs](bool enabled) {
        if (!enabled)
            logs->clearLogPosition();
    });
    return logs;
}

} // namespace

std::unique_ptr<TForm1> CreateWindows(const QStringList& arguments) {
    auto form = std::make_unique<TForm1>(arguments);
    Form1 = form.get();
    FormConfig = new TFormConfig(form.get());
    FormLocations = new TFormLocations(form.get());
    form->ConfigDialog = FormConfig;
    form->LocationsDialog = FormLocations;
    AddFolderMap(form.get(), AddGpsLogTools(form.get()));
    return form;
}

void PrepareBrowser() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    RegisterMapScheme();
    // The browser's start-up report is for its developers, not for our users' terminals.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}
