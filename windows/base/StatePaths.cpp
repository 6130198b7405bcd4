#include "StatePaths.h"

#include <QDir>

QString JournalFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative paths are invalid in the XDG variables and ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/geodot/journal");
}
