// Geodot: the program's entry point. One instance runs at a time; a second start hands the file
// named on its command line to the running window, which comes forward, and ends at once,
// silently.

#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <memory>

#include "GeodotApplication.h"
#include "InstanceMessages.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "Unit1.h"

int main(int argc, char* argv[]) {
    SingleInstance instance;
    if (!instance.claim()) {
        // Only what the socket needs: no window system, no browser. A request to an instance
        // that hangs stays queued on its socket until it goes on; one that finds nobody
        // listening within two seconds is given up. Either way this start ends here: a second
        // window beside the first would write the same settings.
        QCoreApplication core(argc, argv);
        HandToRunningInstance(instance.serverPath(), QCoreApplication::arguments());
        return 0;
    }
    // Another user's file where the lock would go, or no folder for it: said, and the window
    // starts all the same.
    if (!instance.problem().isEmpty())
        std::fprintf(stderr, "%s: %s\n", GEODOT_NAME, instance.problem().toLocal8Bit().constData());

    PrepareBrowser();
    GeodotApplication app(argc, argv);
    app.setApplicationName(QStringLiteral(GEODOT_NAME));
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/geodot.png")));
    // Listening from now, so that a start while the window is being made is not turned away;
    // its file waits until the window is shown.
    std::unique_ptr<InstanceServer> server;
    if (!instance.serverPath().isEmpty())
        server = std::make_unique<InstanceServer>(instance.serverPath());

    std::unique_ptr<TForm1> window = CreateWindows(app.arguments());
    if (server)
        server->setWindow(window.get());
    window->show(); // centred on the screen
    const int status = app.exec();
    window.reset(); // the settings are written as the window goes
    return status;
}
