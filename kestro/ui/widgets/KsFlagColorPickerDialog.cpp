/*
 * Edits a copy of a picker's flag-to-colour list: a default colour button, one row per entry, a
 * "+" button and OK/Cancel. Each row pairs a combo box of bits 0 to 31 with a colour button. The
 * button's id mirrors the combo's chosen bit, and mRows tracks the live buttons by row id. The
 * picker changes only in accept, which gathers the ids and colours, refuses duplicate flags and
 * hands the list over at once. Cancel leaves the picker untouched.
 */
#include "ui/widgets/KsFlagColorPickerDialog.h"

#include "ui/core/KsSensorBase.h"
#include "ui/widgets/ColoredWidget.h"
#include "ui/widgets/KsFlagColorPicker.h"

#include "core/TxUtilities.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace {

constexpr int kFlagBits = 32;

} // namespace

KsFlagColorPickerDialog::KsFlagColorPickerDialog(KsFlagColorPicker* aPicker, KsSensorBase* aSensor)
    : QDialog(aPicker)
    , mSensor(aSensor)
    , mPicker(aPicker)
{
    setWindowTitle(tr("Flag Color Filter"));
    setWhatsThis(tr("Choose the color of each flag - Ordered by priority"));

    auto* layout = new QVBoxLayout(this);
    auto* defaultRow = new QHBoxLayout();
    defaultRow->addWidget(new QLabel(tr("Default"), this));
    mDefaultButton = new ColoredWidget(mPicker->GetDefaultColor());
    defaultRow->addWidget(mDefaultButton);
    layout->addLayout(defaultRow);
    auto* add = new QPushButton(QStringLiteral("+"), this);
    layout->addWidget(add);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // A new row takes the picker's stored default colour, not the one being edited in this dialog.
    connect(add, &QPushButton::clicked, this, [this] { AddRow(-1, mPicker->GetDefaultColor()); });
    connect(mDefaultButton, &QPushButton::clicked, this, [this] { ChooseColor(mDefaultButton); });
    connect(buttons, &QDialogButtonBox::accepted, this, &KsFlagColorPickerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    for (const auto& entry : mPicker->GetFlagColors())
        AddRow(entry.mFlag, entry.mColor);
}

KsFlagColorPickerDialog::~KsFlagColorPickerDialog() = default;

void KsFlagColorPickerDialog::AddRow(int aFlag, const QColor& aColor)
{
    const QMap<unsigned char, QString> flags = mSensor->GetDetectionsFlags();

    auto* combo = new QComboBox();
    for (int bit = 0; bit < kFlagBits; ++bit) {
        const auto found = flags.constFind(static_cast<unsigned char>(bit));
        // Bits missing from the sensor's flag table are still offered, labelled "not defined".
        const QString text = found != flags.cend() ? tr("%1: %2").arg(bit).arg(found.value())
                                                   : tr("%1: not defined").arg(bit);
        combo->addItem(text, bit);
    }
    // An index of -1 leaves the combo empty, so a row added with "+" has no flag until the
    // operator picks one.
    combo->setCurrentIndex(aFlag < 0 ? -1 : combo->findData(aFlag));

    auto* button = new ColoredWidget(aColor);
    auto* remove = new QPushButton(QStringLiteral("-"));
    auto* row = new QHBoxLayout();
    row->addWidget(combo);
    row->addWidget(button);
    row->addStretch(1);
    row->addWidget(remove);

    auto* dialogLayout = qobject_cast<QVBoxLayout*>(layout());
    // The dialog layout always ends with the "+" button and the button box, so count() - 2 puts
    // each new row just above "+". For example, the first row goes in at 3 - 2 = 1, right under
    // the default row.
    dialogLayout->insertLayout(dialogLayout->count() - 2, row);

    const int rowId = mNextRowId++;
    mRows[rowId] = button;

    // The row layout is the connection's context, so deleting it also ends this connection. The
    // row id is removed from mRows first, so accept no longer reads this button.
    connect(remove, &QPushButton::clicked, row, [this, row, rowId] {
        mRows.erase(rowId);
        ClearLayout(row);
        delete row;
    });
    const auto takeFlag = [combo, button] {
        // With no current item the id is left as it was.
        if (combo->currentIndex() >= 0)
            button->SetId(static_cast<int>(combo->currentData().toUInt()));
    };
    connect(combo, &QComboBox::currentIndexChanged, button, takeFlag);
    connect(button, &QPushButton::clicked, this, [this, button] { ChooseColor(button); });
    // Called once so that a row built from an existing entry starts with its flag id.
    takeFlag();
}

void KsFlagColorPickerDialog::ChooseColor(ColoredWidget* aButton)
{
    const QColor chosen = QColorDialog::getColor(aButton->GetColor(), this, tr("Flag Color"));
    if (chosen.isValid())
        aButton->SetColor(chosen);
}

void KsFlagColorPickerDialog::accept()
{
    std::deque<KsFlagColorPicker::sFlagColor> entries;
    try {
        for (const auto& [rowId, button] : mRows) {
            const int flag = button->GetId();
            // Rows whose id is -1 are skipped and add no entry.
            if (flag == -1)
                continue;
            const bool duplicate = std::any_of(entries.cbegin(), entries.cend(),
                                               [flag](const auto& aEntry) { return aEntry.mFlag == flag; });
            if (duplicate)
                throw std::logic_error(tr("Duplicate flag").toStdString());
            entries.push_back({flag, button->GetColor()});
        }
    } catch (const std::exception& e) {
        // A duplicate flag keeps the dialog open and the picker unchanged, so the operator can
        // correct the rows.
        QMessageBox::critical(this, tr("Flag error"), QString::fromStdString(e.what()), QMessageBox::Ok);
        return;
    }
    // The list and the default colour are replaced together, and only after every row passed.
    mPicker->SetFlagColors(std::move(entries), mDefaultButton->GetColor());
    QDialog::accept();
}
