/*
 * Holds the ordered flag-to-colour list and a default colour, and shows a row whose button opens
 * the editing dialog. Views ask GetFlagColor for an echo's colour. The dialog writes a whole new
 * list and default back through SetFlagColors, so readers see either the old or the new set.
 */
#include "ui/widgets/KsFlagColorPicker.h"

#include "ui/widgets/KsFlagColorPickerDialog.h"

#include "errorlog/TxErrorLogForm.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <stdexcept>

KsFlagColorPicker::KsFlagColorPicker(KsSensorBase* aSensor, QWidget* aParent)
    : QWidget(aParent)
    , mSensor(aSensor)
{
    auto* layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft);
    auto* label = new QLabel(tr("Flag colors:"), this);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(label);
    auto* button = new QPushButton(this);
    button->setIcon(QIcon(QStringLiteral(":/icons/filter.png")));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, &KsFlagColorPicker::OpenDialog);
}

KsFlagColorPicker::~KsFlagColorPicker() = default;

QColor KsFlagColorPicker::GetFlagColor(unsigned int aFlags) const
{
    for (const auto& entry : mEntries) {
        // The modulo keeps the shift below 32, so the shift stays defined for any stored flag.
        const unsigned bit = static_cast<unsigned>(entry.mFlag) % 32u;
        // Entries are tried in order and the first match wins. For example, with [(3, red), (1,
        // green)] and flags 1010b, bits 3 and 1 are both set, so the result is red.
        if ((aFlags & (1u << bit)) != 0)
            return entry.mColor;
    }
    return mDefaultColor;
}

void KsFlagColorPicker::SetFlagColors(std::deque<sFlagColor> aEntries, const QColor& aDefaultColor)
{
    mEntries = std::move(aEntries);
    mDefaultColor = aDefaultColor;
}

void KsFlagColorPicker::OpenDialog()
{
    try {
        // The dialog is a child of the picker and is shown modeless; construction errors are
        // logged.
        auto* dialog = new KsFlagColorPickerDialog(this, mSensor);
        dialog->show();
    } catch (const std::exception& e) {
        TxErrorLogForm::LogError(e, QString());
    }
}
