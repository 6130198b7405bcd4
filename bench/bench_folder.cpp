// Opening the folder map on a folder of photos, timed in process, off-screen; bench/folder.sh
// runs it beside exiftool extracting the same thumbnails.
//
//   bench_folder FOLDER     prints, in milliseconds from the command to open the window: the
//                           first screenful of thumbnails, all thumbnails, all markers on the
//                           map; the longest the event loop was kept waiting; the growth of the
//                           resident memory in MB

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "FolderMapView.h"
#include "FolderMapWindow.h"
#include "GeodotApplication.h"
#include "PhotoFolder.h"
#include "Startup.h"
#include "Unit1.h"

namespace {

double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_folder FOLDER\n");
        return 2;
    }
    PrepareBrowser();
    GeodotApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QStringList names = PhotosOfFolder(QDir(folder));
    if (names.isEmpty()) {
        std::fprintf(stderr, "no photos in %s\n", argv[1]);
        return 2;
    }
    std::unique_ptr<TForm1> form = CreateWindows({QStringLiteral("geodot")});
    form->show();
    form->FileOpen(QDir(folder).filePath(names.first()));
    // The browser's own start is not the folder's: it is made before the clock starts.
    form->MapProfile();
    QTimer::singleShot(300, &app, [] {});
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        app.processEvents(QEventLoop::AllEvents, 50);

    const double memoryBefore = residentMegabytes();
    QElapsedTimer clock;
    double firstScreen = -1, allThumbnails = -1, allMarkers = -1, longestWait = 0;
    qint64 lastTick = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestWait = std::max(longestWait, double(now - lastTick));
        lastTick = now;
    });
    clock.start();
    ticks.start();
    form->findChild<QAction*>(QStringLiteral("MM_FM"))->trigger();
    auto* window = form->findChild<FolderMapWindow*>();
    // The markers to wait for: the photos read with a position (known once all are read).
    int positioned = 0;
    bool asked = false;
    while (clock.elapsed() < 60000 && allMarkers < 0) {
        // Woken by the window's events and the ticks, as the window's own loop would be.
        app.processEvents(QEventLoop::WaitForMoreEvents);
        const QList<FolderPhoto>& photos = window->Photos->photos();
        const QSize grid = window->ListPhotos->gridSize();
        const QSize view = window->ListPhotos->viewport()->size();
        const int screenful = std::min<int>(int(photos.size()), std::max(1, view.width() / grid.width()) *
                                                                     (view.height() / grid.height() + 1));
        const auto read = std::count_if(photos.begin(), photos.end(), [](const FolderPhoto& p) { return p.read; });
        if (firstScreen < 0 && std::all_of(photos.begin(), photos.begin() + screenful,
                                           [](const FolderPhoto& p) { return p.read; }))
            firstScreen = double(clock.nsecsElapsed()) / 1e6;
        if (allThumbnails < 0 && read == photos.size()) {
            allThumbnails = double(clock.nsecsElapsed()) / 1e6;
            positioned = int(std::count_if(photos.begin(), photos.end(),
                                           [](const FolderPhoto& p) { return p.saved.has_value(); }));
        }
        if (allThumbnails >= 0 && window->mapReady() && !asked) {
            asked = true;
            window->WebFolderMap->page()->runJavaScript(
                QStringLiteral("geodotFolder.markers().length"), [&](const QVariant& n) {
                    asked = false;
                    if (n.toInt() >= positioned)
                        allMarkers = double(clock.nsecsElapsed()) / 1e6;
                });
        }
    }
    ticks.stop();
    std::printf("photos: %lld, with a position: %d\n", static_cast<long long>(names.size()), positioned);
    std::printf("first screenful of thumbnails: %.0f ms\n", firstScreen);
    std::printf("all thumbnails: %.0f ms\n", allThumbnails);
    std::printf("all markers on the map: %.0f ms\n", allMarkers);
    std::printf("longest wait of the event loop: %.0f ms\n", longestWait);
    std::printf("memory growth: %.0f MB\n", residentMegabytes() - memoryBefore);
    return 0;
}
