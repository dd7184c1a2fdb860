/*
 * Shows every bit of one bit-field element as a grid of check boxes. SetProperty validates the
 * property and element, reads the unit size under the lock, and creates 8 boxes per byte with
 * their first state and tool tips. Each box's stateChanged goes through the signal mapper,
 * carrying the bit number, to CheckBoxStateChanged, which writes that bit. Changes of the property
 * come back through PropertyValueChanged.
 */
#include "ui/widgets/KsBitFieldEditor.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsProperty.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

using KestroCore::KsProperty;

KsBitFieldEditor::KsBitFieldEditor(const QString& aTitle, QWidget* aParent)
    : QWidget(aParent)
{
    mGroupBox = new QGroupBox(aTitle, this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(mGroupBox);
    mLayout = new QGridLayout(mGroupBox);
    connect(&mSignalMapper, &QSignalMapper::mappedInt, this, &KsBitFieldEditor::CheckBoxStateChanged);
}

KsBitFieldEditor::~KsBitFieldEditor() = default;

void KsBitFieldEditor::SetProperty(KsKCProperty* aProperty, uint64_t aIndex, QMap<int, QString>* aToolTips)
{
    if (aProperty == nullptr)
        return;
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BITFIELD, tr("Property 0x%1 is not a bitfield"));
    // Both checks run before any member is set, so a throw leaves an earlier binding as it was.
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    mProperty = aProperty;
    mIndex = aIndex;
    uint32_t unitSize = 0;
    {
        auto lock = property->Lock();
        unitSize = property->UnitSizeUnlocked();
    }
    mBitCount = static_cast<int>(8 * unitSize);
    // A unit size of 0 makes no boxes, so the modulo by rows below is never reached with 0.
    const int rows = static_cast<int>(unitSize);
    for (int i = 0; i < mBitCount; ++i) {
        auto* box = new QCheckBox(QString::number(i + 1));
        box->setObjectName(QStringLiteral("Bit%1").arg(i));
        mCheckBoxes.append(box);
        // The box is filled before it is connected, so this first state writes nothing; a bit that
        // cannot be read starts unchecked.
        box->setChecked(KsPropertyBinding::ReadCheckState(*property, mIndex, static_cast<uint8_t>(i)).value_or(false));
        box->setEnabled(KsPropertyBinding::IsEditable(*property));
        if (aToolTips != nullptr) {
            // Bits above 31 wrap: bit 32 shares bit 0's key 1, and bit 31 gives 1 << 31, the
            // smallest int.
            const int key = static_cast<int>(uint32_t{1} << (i % 32));
            if (aToolTips->contains(key))
                box->setToolTip(aToolTips->value(key));
            else if (aToolTips->contains(-1))
                box->setToolTip(aToolTips->value(-1));
        }
        mSignalMapper.setMapping(box, i);
        connect(box, &QCheckBox::stateChanged, &mSignalMapper, qOverload<>(&QSignalMapper::map));
        // With 2 bytes there are 2 rows: bit i goes to row i % 2, column i / 2, so bit 5 lands in
        // row 1, column 2.
        mLayout->addWidget(box, i % rows, i / rows);
    }
    connect(mProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsBitFieldEditor::PropertyValueChanged);
}

void KsBitFieldEditor::CheckBoxStateChanged(int aIndex)
{
    if (mProperty == nullptr || aIndex < 0 || aIndex >= mCheckBoxes.size())
        return;
    try {
        KsPropertyBinding::WriteCheckState(*mProperty->GetSDKProperty(), mIndex, static_cast<uint8_t>(aIndex),
                                           mCheckBoxes[aIndex]->isChecked());
    } catch (const std::exception& e) {
        KsPropertyBinding::ReportWriteError(this, e);
        // After a failed write the boxes are read again so they show what the property holds.
        PropertyValueChanged();
    }
}

void KsBitFieldEditor::PropertyValueChanged()
{
    if (mProperty == nullptr)
        return;
    const KsProperty* property = mProperty->GetSDKConstProperty();
    try {
        for (int i = 0; i < mBitCount && i < mCheckBoxes.size(); ++i) {
            const std::optional<bool> state = KsPropertyBinding::ReadCheckState(*property, mIndex, static_cast<uint8_t>(i));
            // A bit that cannot be read keeps its box as it is.
            if (!state)
                continue;
            // Shown only: a refresh never writes back.
            const QSignalBlocker blocker(mCheckBoxes[i]);
            mCheckBoxes[i]->setChecked(*state);
        }
    } catch (const std::exception& e) {
        KsPropertyBinding::ReportReadError(e);
    }
}
