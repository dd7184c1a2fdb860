/*
 * Shows the detection-flag mask 0x180A as a decimal number and opens the flag dialog from a
 * button. The constructor checks that the mask wrapper holds a bit field and the switch 0x180B a
 * bool. It gives each of them a first element when it has none, fills the text from element 0 and
 * then connects. Typed text flows through DetectionFlagsTextChanged into the mask, and mask
 * changes flow back through DetectionFlagsValueChanged. The mBusy flag, held by BusyScope during a
 * write, stops the widget's own writes from rewriting the text the operator is typing.
 */
#include "ui/widgets/KsDetectionFilterWidget.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/widgets/KsDetectionFilterDialog.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <stdexcept>

namespace {

constexpr unsigned kFlagFilterId = 0x180A;
constexpr unsigned kFlagFilterEnabledId = 0x180B;
constexpr uint32_t kDefaultMask = 0xFFFF;
constexpr int kTypedBits = 16;

// Every access to the mask goes through this check, so a wrapper whose property is not a bit field
// throws instead of being used as one.
KestroCore::KsBitFieldProperty* MaskOf(KsKCProperty* aWrapper)
{
    auto* mask = dynamic_cast<KestroCore::KsBitFieldProperty*>(aWrapper->GetSDKProperty());
    if (mask == nullptr)
        throw std::logic_error("The flag filter is not a bit field");
    return mask;
}

// Resets the flag on every way out.
class BusyScope
{
public:
    // RAII keeps mBusy true for exactly the scope's life, so a thrown exception or an early return
    // cannot leave the widget deaf to later mask changes.
    explicit BusyScope(bool& aBusy)
        : mBusy(aBusy)
    {
        mBusy = true;
    }
    ~BusyScope() { mBusy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& mBusy;
};

} // namespace

KsDetectionFilterWidget::KsDetectionFilterWidget(KsSensorBase* aSensor, QWidget* aParent)
    : QWidget(aParent)
    , mSensor(aSensor)
    , mFilterProperty(aSensor->GetKCProperty(kFlagFilterId))
{
    if (mFilterProperty == nullptr)
        throw std::logic_error("The sensor model has no flag filter");
    KestroCore::KsBitFieldProperty* mask = MaskOf(mFilterProperty);
    KsKCProperty* enabledWrapper = aSensor->GetKCProperty(kFlagFilterEnabledId);
    if (enabledWrapper == nullptr)
        throw std::logic_error("The sensor model has no flag filter switch");
    auto* enabled = dynamic_cast<KestroCore::KsBoolProperty*>(enabledWrapper->GetSDKProperty());
    if (enabled == nullptr)
        throw std::logic_error("The flag filter switch is not a bool");

    // Each property is given an element only when it has none, so a second widget for the same
    // sensor keeps the values already there.
    bool enabledEmpty = false;
    {
        auto lock = enabled->Lock();
        enabledEmpty = enabled->Count() == 0;
    }
    if (enabledEmpty) {
        {
            auto lock = enabled->Lock();
            enabled->SetCount(1);
        }
        auto lock = enabled->Lock();
        enabled->SetValue(0, true);
    }
    bool maskEmpty = false;
    {
        auto lock = mask->Lock();
        maskEmpty = mask->Count() == 0;
    }
    if (maskEmpty) {
        {
            auto lock = mask->Lock();
            mask->SetCount(1);
        }
        auto lock = mask->Lock();
        mask->SetValue(0, kDefaultMask);
    }

    auto* layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft);
    auto* label = new QLabel(tr("Flags filter:"), this);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(label);
    mMaskEdit = new QLineEdit(this);
    mMaskEdit->setMaximumWidth(40);
    layout->addWidget(mMaskEdit);
    auto* button = new QPushButton(this);
    button->setIcon(QIcon(QStringLiteral(":/icons/filter.png")));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(button);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    {
        auto lock = mask->Lock();
        // The text is filled before textChanged is connected, so this first setText writes nothing
        // back.
        mMaskEdit->setText(QString::number(mask->ValueT<uint32_t>(0)));
    }

    connect(button, &QPushButton::clicked, this, &KsDetectionFilterWidget::PBFilterClicked);
    connect(mFilterProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsDetectionFilterWidget::DetectionFlagsValueChanged);
    connect(mMaskEdit, &QLineEdit::textChanged, this, &KsDetectionFilterWidget::DetectionFlagsTextChanged);
}

KsDetectionFilterWidget::~KsDetectionFilterWidget() = default;

void KsDetectionFilterWidget::PBFilterClicked()
{
    try {
        // Construction errors, such as a flag table with bit 0 but no switch wrapper, are logged,
        // and no dialog is shown.
        auto* dialog = new KsDetectionFilterDialog(this, mSensor);
        dialog->show();
    } catch (const std::exception& e) {
        TxErrorLogForm::LogError(e, QString());
    }
}

void KsDetectionFilterWidget::DetectionFlagsValueChanged()
{
    if (mBusy)
        return;
    try {
        KestroCore::KsBitFieldProperty* mask = MaskOf(mFilterProperty);
        uint32_t value = 0;
        {
            auto lock = mask->Lock();
            // Only the low 32 bits of element 0 reach the text; any higher bits are not shown.
            value = static_cast<uint32_t>(mask->ValueT<uint64_t>(0));
        }
        mMaskEdit->setText(QString::number(value));
    } catch (const std::exception& e) {
        TxErrorLogForm::LogError(e, QString());
    }
}

void KsDetectionFilterWidget::DetectionFlagsTextChanged()
{
    if (mBusy)
        return;
    const BusyScope busy(mBusy);

    const QString text = mMaskEdit->text();
    // Only a non-empty run of ASCII digits passes. For example, "-1", "0x10" and "" write nothing.
    // toUInt also fails on numbers above 4294967295, which then leave the mask unchanged.
    bool parsed = !text.isEmpty();
    for (const QChar c : text)
        parsed = parsed && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint32_t typed = parsed ? text.toUInt(&parsed, 10) : 0;
    if (!parsed)
        return;
    try {
        KestroCore::KsBitFieldProperty* mask = MaskOf(mFilterProperty);
        // For example, typed 12 (binary 1100) sets bits 2 and 3, clears bits 0, 1 and 4 to 15, and
        // leaves bit 16 and above as they were. Each bit is a separate locked read-modify-write,
        // and each SetValue may signal a change. mBusy makes DetectionFlagsValueChanged ignore
        // those signals, so the text is not rewritten under the cursor.
        for (int bit = 0; bit < kTypedBits; ++bit) {
            auto lock = mask->Lock();
            uint64_t value = mask->ValueT<uint64_t>(0);
            const uint64_t bitMask = uint64_t{1} << bit;
            if ((typed & bitMask) != 0)
                value |= bitMask;
            else
                value &= ~bitMask;
            mask->SetValue(0, value);
        }
    } catch (const std::exception& e) {
        TxErrorLogForm::LogError(e, QString());
    }
}
