/*
 * Lays out a grid of check boxes, one per horizontal channel or per pair of channels of the
 * sensor. Each box is bound through KsCheckBox to its channel's bit in element 0 of the segment
 * bit field. An "All" box writes that bit for every channel in one pass. The per-channel boxes do
 * their own binding; this widget only places them and handles the "All" box.
 */
#include "ui/widgets/KsSegmentsWidget.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSensorBase.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsBitFieldProperty.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {
constexpr unsigned kSegmentsId = 0x610008;
}

KsSegmentsWidget::KsSegmentsWidget(KsSensorBase* aSensor, QWidget* aParent, bool aInverted, bool aPaired)
    : QWidget(aParent)
    , mSensor(aSensor)
    , mPaired(aPaired)
    , mInverted(aInverted)
{
    mSegments = mSensor->GetBitProperty(kSegmentsId);
    KsKCProperty* wrapper = mSensor->GetKCProperty(kSegmentsId);

    auto* grid = new QGridLayout();
    const unsigned count = BoxCount();
    for (unsigned i = 0; i < count; ++i) {
        auto* box = new KsCheckBox();
        // Paired, box i covers channels 2i+1 and 2i+2, so box 1 is labelled "3-4"; unpaired, it is
        // labelled i+1.
        box->setText(mPaired ? tr("%1-%2").arg(2 * i + 1).arg(2 * i + 2) : tr("%1").arg(i + 1));
        box->SetBitInverted(mInverted);
        box->SetBitFieldProperty(wrapper, 0, static_cast<uint8_t>(mSensor->GetChannelByIndex(i, false)));
        // Boxes fill columns of eight from row 1, using every other grid column: box 9 lands at
        // row 2, column 2.
        grid->addWidget(box, 1 + static_cast<int>(i % 8), 2 * static_cast<int>(i / 8));
        mCheckBoxes.append(box);
    }
    // Row 0 is free: the all-segments box goes there, above the first column.
    mAllSegments = new KsCheckBox();
    mAllSegments->setObjectName(QStringLiteral("AllSegments"));
    mAllSegments->setText(tr("All"));
    // The "All" box is enabled only when the wrapper exists and the bit field is editable.
    mAllSegments->setEnabled(wrapper != nullptr && KsPropertyBinding::IsEditable(*mSegments));
    connect(mAllSegments, &QCheckBox::stateChanged, this, &KsSegmentsWidget::PBAllSegments);
    grid->addWidget(mAllSegments, 0, 0);

    auto* inner = new QVBoxLayout();
    inner->addLayout(grid);
    auto* group = new QGroupBox(tr("Enable"));
    group->setLayout(inner);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(group, 0, Qt::AlignTop);
}

KsSegmentsWidget::~KsSegmentsWidget() = default;

unsigned KsSegmentsWidget::BoxCount() const
{
    const unsigned count = mSensor->HChannelCount();
    // With pairs, an odd channel count drops the last channel: 7 channels give 3 boxes.
    return mPaired ? count / 2 : count;
}

void KsSegmentsWidget::PBAllSegments(int aState)
{
    if (aState == Qt::PartiallyChecked)
        return;
    // Inverted, a checked "All" box clears the bits: Checked gives set = (true != true) = false.
    const bool set = (aState == Qt::Checked) != mInverted;
    const unsigned count = BoxCount();
    // One try covers the whole loop, so the first failing write ends it and later channels keep
    // their bits.
    try {
        for (unsigned i = 0; i < count; ++i) {
            const auto bit = static_cast<uint8_t>(mSensor->GetChannelByIndex(i, false));
            KsPropertyBinding::WriteCheckState(*mSegments, 0, bit, set);
        }
    } catch (const std::exception& e) {
        KsPropertyBinding::ReportWriteError(this, e);
    }
}
