#pragma once

// Texts, numbers and signs as the fields show and hold them.

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <cstdint>

#include "EngineError.h"
#include "ExifDetails.h"
#include "NumberText.h"

// Without leading and trailing characters up to blank (control characters and NUL included).
inline QString trimmed(const QString& text) {
    return QString::fromStdU16String(ExifDetails::Trim(text.toStdU16String()));
}

// The general number format, with a point whatever the locale.
inline QString numberText(double value) {
    return QString::fromStdU16String(NumberText::FormatGeneral(value));
}

// The number a text holds; a text that holds none ends the action with a conversion error
// naming it.
inline double numberIn(const QString& text) {
    return NumberText::ParseFloat(text.toStdU16String());
}

// A field with an accessible name ("緯度（分）") is named in the error.
inline double numberIn(const QLineEdit* field) {
    try {
        return numberIn(field->text());
    } catch (const Exif::EngineError& e) {
        if (field->accessibleName().isEmpty())
            throw;
        throw Exif::EngineError(field->accessibleName().toStdString() + ": " + e.what());
    }
}

// Degrees, minutes and seconds (fields, or texts such as a remembered place's) as one angle in
// degrees; one that holds no number ends the action as numberIn does.
template <class Field>
double degreesIn(const Field& degrees, const Field& minutes, const Field& seconds) {
    return numberIn(degrees) + numberIn(minutes) / 60 + numberIn(seconds) / 3600;
}

// 1 when the first item (north, east, above sea level) is selected, else −1: no selection (an
// index out of range from a stored backup or place) counts as the second.
inline std::int8_t signOf(const QComboBox* box) {
    return box->currentIndex() == 0 ? 1 : -1;
}
