#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kName[] = "geodot-{6F1C2A3E-4B7D-4E5A-9C21-8D0B7E3F5A64}";

// Made with mode 0700 when missing, and taken only when it is a real folder (not a link to
// one), the user's own and closed to everybody else: no other user can have put a lock, a
// folder or a socket of theirs inside. False when it is not such a folder; `why` says why.
bool privateFolder(const QString& path, QString& why) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        why = QStringLiteral("「%1」を作れません (%2)")
                  .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        why = QStringLiteral("「%1」を調べられません (%2)")
                  .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = QStringLiteral("「%1」は他のユーザーが作ったか他のユーザーも使えるため、使いません")
                  .arg(path);
        return false;
    }
    return true;
}

// The folder of the lock and the socket; empty when none can be had. `problem` collects what
// the user should know.
QString instanceFolder(QString& problem) {
    // The session's own folder, made private by the system for this user.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    // The temporary folder is shared between users: a folder of our own in it, under a name any
    // of our starts finds again.
    QString why;
    const QString temporary =
        QDir::tempPath() + QStringLiteral("/geodot-") + QString::number(::geteuid());
    if (privateFolder(temporary, why))
        return temporary;
    problem = why;
    // Someone else holds that name: the user's cache folder, which only they can write.
    QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString geodot = cache + QStringLiteral("/NORVANE/geodot");
    QDir().mkpath(geodot);
    const QString instance = geodot + QStringLiteral("/instance");
    if (privateFolder(instance, why))
        return instance;
    problem += QStringLiteral("\n") + why;
    return {};
}

} // namespace

SingleInstance::SingleInstance()
    : folder_(instanceFolder(problem_)),
      lock_(folder_.isEmpty() ? QString()
                              : folder_ + u'/' + QLatin1String(kName) + QStringLiteral(".lock")),
      serverPath_(folder_.isEmpty()
                      ? QString()
                      : folder_ + u'/' + QLatin1String(kName) + QStringLiteral(".sock")) {
    // Never stale by age: a long-running instance keeps its claim. A lock whose process has
    // ended is recognised by its process id and taken over.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::claim() {
    const auto unguarded = [this](const QString& why) {
        problem_ += (problem_.isEmpty() ? QString() : QStringLiteral("\n")) + why +
                    QStringLiteral("。二重起動を確かめずに起動します");
        return true;
    };
    if (folder_.isEmpty())
        return unguarded(QStringLiteral("ロックファイルを置くフォルダーがありません"));
    // A lock being written this moment names no process yet: a few tries over a second.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (lock_.tryLock(0))
            return true;
        if (lock_.error() != QLockFile::LockFailedError)
            return unguarded(QStringLiteral("「%1」を作れません").arg(lock_.fileName()));
        qint64 pid = 0;
        QString host, application;
        if (lock_.getLockInfo(&pid, &host, &application))
            return false; // a running instance's
        QThread::msleep(50);
    }
    return unguarded(QStringLiteral("「%1」を読み取れません").arg(lock_.fileName()));
}
