#pragma once

// A window-modal progress dialog with 中止 for a long action, its label shown as plain text.

#include <QProgressDialog>

#include "PlainMessage.h"

struct Progress : QProgressDialog {
    Progress(const QString& text, const char* name, qsizetype steps, int showAfterMs,
             QWidget* window)
        : QProgressDialog(text, QStringLiteral("中止"), 0, int(steps), window) {
        setObjectName(QString::fromLatin1(name));
        setWindowModality(Qt::WindowModal);
        setMinimumDuration(showAfterMs);
        usePlainLabel(*this);
    }
};
