#pragma once

#include <QString>

// Where saved group changes are recorded so that they can be undone, also after the program
// was closed: geodot/journal in the user's state folder ($XDG_STATE_HOME, else
// ~/.local/state).
QString JournalFolder();
