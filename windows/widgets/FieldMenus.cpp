/*
 * Gives fields a context menu that puts a page menu's items above the field's own edit items, and
 * opens the focused control's context menu on Shift+F10. Each menu is built when asked for and
 * deleted when closed; a line field watched by a CharacterFilter gets a Paste that goes through
 * its filter.
 */
#include "FieldMenus.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>

#include "CharacterFilter.h"

namespace {

// The edit menu's Paste, named "edit-paste" as later Qt versions name it themselves.
QAction* pasteItem(QMenu* menu) {
    const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* item : menu->actions()) {
        // Matches by object name, or by the translated label with any shortcut text after a tab
        // cut off.
        if (item->objectName() == QStringLiteral("edit-paste") ||
            item->text().section(u'\t', 0, 0) == paste) {
            item->setObjectName(QStringLiteral("edit-paste"));
            return item;
        }
    }
    return nullptr;
}

// The field's own edit menu (Undo … Select All), owned by the field.
QMenu* editMenu(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        QMenu* menu = line->createStandardContextMenu();
        CharacterFilter* filter = CharacterFilter::of(line);
        QAction* paste = pasteItem(menu);
        if (paste && filter) {
            // Every receiver of triggered is disconnected, so only the filter's paste runs when
            // the item is chosen.
            QObject::disconnect(paste, &QAction::triggered, nullptr, nullptr);
            QObject::connect(paste, &QAction::triggered, filter, [filter] { filter->paste(); });
        }
        return menu;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(field))
        return text->createStandardContextMenu();
    return new QMenu(field);
}

} // namespace

void AddPageItemsToFieldMenus(QMenu* pageMenu, const QList<QWidget*>& fields) {
    for (QWidget* field : fields) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(field, &QWidget::customContextMenuRequested, pageMenu,
                         [pageMenu, field](QPoint at) {
                             QMenu* menu = editMenu(field);
                             menu->setAttribute(Qt::WA_DeleteOnClose);
                             // Lets whatever listens to the page menu bring its items up to date
                             // before they are copied in.
                             emit pageMenu->aboutToShow();
                             // An empty menu has no first item; value(0) then gives null, and the
                             // page items and separator are appended.
                             QAction* firstEditItem = menu->actions().value(0);
                             menu->insertActions(firstEditItem, pageMenu->actions());
                             menu->insertSeparator(firstEditItem);
                             // A scroll area reports the position in its viewport.
                             auto* area = qobject_cast<QAbstractScrollArea*>(field);
                             menu->popup((area ? area->viewport() : field)->mapToGlobal(at));
                         });
    }
}

void OpenPopupMenusWithShiftF10(QWidget* window) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [] {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            return;
        // Where the Menu key opens it: at the text cursor, or the middle of the control.
        const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        // A keyboard-reason event takes the widget's usual context-menu path, so fields set up
        // above also open their combined menu.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QCoreApplication::sendEvent(target, &event);
    });
}
