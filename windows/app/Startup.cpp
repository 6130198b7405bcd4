#include "Startup.h"

#include <QAction>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMenu>

#include <unistd.h>

#include "GpsLogTools.h"
#include "IniFile.h"
#include "MapPage.h"
#include "Unit1.h"
#include "UnitConfig.h"
#include "UnitLocations.h"

namespace {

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

private:
    TForm1* form_;
};

// Positions from GPS logs: items in the file menu, a line in the status bar, their own
// settings in the window's settings file.
void AddGpsLogTools(TForm1* form) {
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
}

} // namespace

std::unique_ptr<TForm1> CreateWindows(const QStringList& arguments) {
    auto form = std::make_unique<TForm1>(arguments);
    Form1 = form.get();
    FormConfig = new TFormConfig(form.get());
    FormLocations = new TFormLocations(form.get());
    form->ConfigDialog = FormConfig;
    form->LocationsDialog = FormLocations;
    AddGpsLogTools(form.get());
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
