/*
 * Signals each mouse-button release and each left double click, then leaves the event to the label
 * as usual.
 */
#include "CompassImage.h"

#include <QMouseEvent>

void CompassImage::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseReleased(event->button(), event->modifiers(), event->position().toPoint());
    QLabel::mouseReleaseEvent(event);
}

void CompassImage::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}
