/*
 * Builds the dialog that edits a log's text types: one grid row per type, holding its description,
 * a visibility check box and a colour button that carries the id. Apply and OK both emit Apply,
 * after which the log reads the rows back through GetTextTypes. The dialog deletes itself when
 * closed.
 */
#include "ui/views/KsOperationLogColorPicker.h"

#include "ui/widgets/ColoredWidget.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KsOperationLogColorPicker::KsOperationLogColorPicker(const std::map<int, KsOperationLog::sTextType>& aTypes,
                                                     QWidget* aParent)
    : QDialog(aParent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Color Configuration"));

    auto* layout = new QVBoxLayout(this);
    mGrid = new QGridLayout();
    layout->addLayout(mGrid);
    for (const auto& [id, type] : aTypes) {
        AddRow(id, type);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &KsOperationLogColorPicker::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &KsOperationLogColorPicker::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &KsOperationLogColorPicker::Apply);
}

void KsOperationLogColorPicker::AddRow(int aId, const KsOperationLog::sTextType& aType)
{
    // rowCount() of an empty grid is 1; the first row goes to 0.
    const int row = mGrid->count() == 0 ? 0 : mGrid->rowCount();
    auto* visible = new QCheckBox(this);
    visible->setChecked(aType.mVisible);
    auto* color = new ColoredWidget(aType.mColor, aId);
    color->setParent(this);
    connect(color, &QPushButton::clicked, this, [this, color] {
        // A cancelled colour dialog returns an invalid colour, which leaves the button's colour
        // unchanged.
        const QColor chosen = QColorDialog::getColor(color->GetColor(), this, tr("Text color"));
        if (chosen.isValid()) {
            color->SetColor(chosen);
        }
    });
    mGrid->addWidget(new QLabel(aType.mDescription, this), row, 0);
    mGrid->addWidget(visible, row, 1);
    mGrid->addWidget(color, row, 2);
}

std::map<int, KsOperationLog::sTextType> KsOperationLogColorPicker::GetTextTypes() const
{
    std::map<int, KsOperationLog::sTextType> types;
    // Rows are read back by grid position, taking the id from the colour button and the
    // description from the label. A row missing any of its three widgets, such as the empty row 0
    // of an empty grid, is skipped.
    for (int row = 0; row < mGrid->rowCount(); ++row) {
        auto widgetAt = [this, row](int aColumn) -> QWidget* {
            QLayoutItem* item = mGrid->itemAtPosition(row, aColumn);
            return item != nullptr ? item->widget() : nullptr;
        };
        auto* label = qobject_cast<QLabel*>(widgetAt(0));
        auto* visible = qobject_cast<QCheckBox*>(widgetAt(1));
        auto* color = dynamic_cast<ColoredWidget*>(widgetAt(2));
        if (label == nullptr || visible == nullptr || color == nullptr) {
            continue;
        }
        types[color->GetId()] = {label->text(), color->GetColor(), visible->isChecked()};
    }
    return types;
}

void KsOperationLogColorPicker::accept()
{
    // Apply is emitted before the dialog closes, while the rows still exist.
    emit Apply();
    QDialog::accept();
}
