/*
 * Edits the list of remembered locations and the limit on how many are kept. The spin box writes
 * Form1->LocationMax the moment it changes, while deletions are only recorded in TempLocations as
 * the list positions they had. ButtonUpdateClick replays them on Form1->LocationRemember and on
 * the location items of the PMGPS menu, then renumbers those items. Cancel, Escape and the close
 * box clear the record, so the remembered places stay unchanged.
 */
#include "UnitLocations.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "GeodotApplication.h"
#include "Unit1.h"
#include "Named.h"

TFormLocations::TFormLocations(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormLocations"));
    setWindowTitle(QStringLiteral("Locations"));
    resize(297, 318);
    auto* layout = new QVBoxLayout(this);
    auto* limit = new QHBoxLayout;
    limit->addWidget(
        named(new QLabel(QStringLiteral("ロケーション記録最大数(0～15)"), this), "Label1"));
    SpinEditLocationMax = named(new QSpinBox(this), "SpinEditLocationMax");
    SpinEditLocationMax->setRange(0, 15);
    limit->addWidget(SpinEditLocationMax);
    layout->addLayout(limit);
    ListBoxLocations = named(new QListWidget(this), "ListBoxLocations");
    ListBoxLocations->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(ListBoxLocations, 1);
    auto* buttons = new QHBoxLayout;
    ButtonLocationDel = named(new QPushButton(QStringLiteral("削除"), this), "ButtonLocationDel");
    ButtonCancel = named(new QPushButton(QStringLiteral("キャンセル"), this), "ButtonCancel");
    ButtonUpdate = named(new QPushButton(QStringLiteral("保存"), this), "ButtonUpdate");
    ButtonUpdate->setDefault(true);
    buttons->addWidget(ButtonLocationDel);
    buttons->addStretch();
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonUpdate);
    layout->addLayout(buttons);

    connect(SpinEditLocationMax, &QSpinBox::valueChanged, this,
            Guarded([this] { SpinEditLocationMaxChange(); }));
    connect(ButtonLocationDel, &QPushButton::clicked, this,
            Guarded([this] { ButtonLocationDelClick(); }));
    connect(ButtonUpdate, &QPushButton::clicked, this, Guarded([this] { ButtonUpdateClick(); }));
    connect(ButtonCancel, &QPushButton::clicked, this, Guarded([this] { ButtonCancelClick(); }));
    // Escape and the close box: the recorded removals are forgotten.
    connect(this, &QDialog::rejected, this, [this] { TempLocations.clear(); });
}

TFormLocations::~TFormLocations() {
    if (FormLocations == this)
        FormLocations = nullptr;
}

void TFormLocations::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFormLocations::FormShow() {
    // A limit above 15 from an edited settings file becomes 15 here, and so at once.
    SpinEditLocationMax->setValue(Form1->LocationMax);
    if (SpinEditLocationMax->value() != Form1->LocationMax)
        SpinEditLocationMaxChange();
    ListBoxLocations->clear();
    for (const QString& entry : Form1->LocationRemember)
        ListBoxLocations->addItem(LocationName(entry));
    TempLocations.clear();
}

void TFormLocations::SpinEditLocationMaxChange() {
    // Takes effect at once, not only on 保存; the range 0..15 fits the byte.
    Form1->LocationMax = std::uint8_t(SpinEditLocationMax->value());
}

void TFormLocations::ButtonLocationDelClick() {
    // From the last row down, so removing one row leaves the indices of the rows still to visit
    // unchanged. Example: rows A B C D with B and D selected record 3 then 1, and replaying
    // removeAt(3), removeAt(1) leaves A C.
    for (int i = ListBoxLocations->count() - 1; i >= 0; --i) {
        if (ListBoxLocations->item(i)->isSelected()) {
            delete ListBoxLocations->takeItem(i);
            TempLocations.push_back(i);
        }
    }
}

void TFormLocations::ButtonUpdateClick() {
    // Replayed in the order they were made, the removals delete exactly the places whose names
    // left the list.
    for (int p : TempLocations) {
        if (p < 0 || p >= Form1->LocationRemember.size())
            continue;
        Form1->LocationRemember.removeAt(p);
        // value returns null past the end, so a place with no menu item is still removed from the
        // list. The location items are taken to follow the first PMGPSCount actions in list order.
        if (QAction* item = Form1->PMGPS->actions().value(Form1->PMGPSCount + p)) {
            Form1->PMGPS->removeAction(item);
            delete item;
        }
    }
    // Each remaining item recalls the place whose name it shows.
    const QList<QAction*> items = Form1->PMGPS->actions();
    // Data is 1-based: the first location item gets 1, the next 2, matching their positions after
    // the removals.
    for (qsizetype i = Form1->PMGPSCount; i < items.size(); ++i)
        items[i]->setData(int(i - Form1->PMGPSCount + 1));
    TempLocations.clear();
    accept();
}

void TFormLocations::ButtonCancelClick() {
    TempLocations.clear();
    reject();
}
