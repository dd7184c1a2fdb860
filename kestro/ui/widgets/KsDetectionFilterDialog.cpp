/*
 * Builds a modeless dialog of check boxes, one for each entry of the sensor's detection-flag
 * table. Each box is bound to its own bit of element 0 of the mask 0x180A. The box of bit 0 is
 * wrapped in a group box bound to element 0 of the switch 0x180B. QMap iterates its keys in
 * ascending order, so the rows follow the bit numbers.
 */
#include "ui/widgets/KsDetectionFilterDialog.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSensorBase.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsGroupBox.h"

#include <QVBoxLayout>

#include <stdexcept>

namespace {

constexpr unsigned kFlagFilterId = 0x180A;
constexpr unsigned kFlagFilterEnabledId = 0x180B;

} // namespace

KsDetectionFilterDialog::KsDetectionFilterDialog(QWidget* aParent, KsSensorBase* aSensor)
    : QDialog(aParent)
{
    setWindowTitle(tr("Detections Flags Filter"));
    auto* layout = new QVBoxLayout(this);

    const QMap<unsigned char, QString> flags = aSensor->GetDetectionsFlags();
    KsKCProperty* mask = aSensor->GetKCProperty(kFlagFilterId);

    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        auto* box = new KsCheckBox(this);
        // Every box, including the one for bit 0, is bound to the mask before the key is tested,
        // so each flag toggles its own bit of element 0.
        box->SetBitFieldProperty(mask, 0, it.key());
        box->setText(it.value());
        if (it.key() != 0) {
            layout->addWidget(box);
            continue;
        }
        // Only bit 0 needs the switch, so a table without bit 0 never looks up 0x180B.
        KsKCProperty* enabled = aSensor->GetKCProperty(kFlagFilterEnabledId);
        if (enabled == nullptr)
            throw std::out_of_range("invalid unordered_map<K, T> key");
        auto* group = new KsGroupBox(this);
        group->SetProperty(enabled, 0);
        // The empty title leaves the group's check and the bit-0 box as the only visible controls.
        group->setTitle(QString());
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->addWidget(box);
        layout->addWidget(group);
    }
}

KsDetectionFilterDialog::~KsDetectionFilterDialog() = default;
