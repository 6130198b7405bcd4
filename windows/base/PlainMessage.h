#pragma once

// Message boxes, progress labels and tool tips that show their text exactly as given. Names of
// photos, logs and places come from outside: QMessageBox's static functions, a progress
// dialog's own label and a tool tip guess the format, and would show "<b>…</b>" in bold and
// "<a href=…>" as a live link.

#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QString>

// A modal message box with `text` as plain text; the button that closed it.
inline QMessageBox::StandardButton
showPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

// Gives a progress dialog a label that shows every text set later as plain text.
inline void usePlainLabel(QProgressDialog& progress) {
    auto* label = new QLabel(progress.labelText(), &progress);
    label->setObjectName(QStringLiteral("LabelProgress"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    progress.setLabel(label); // the dialog owns it from here
}

// A tool tip that shows `text` as it is, line breaks and spaces included.
inline QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
                                QStringLiteral("</p>");
}
