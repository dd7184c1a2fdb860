/*
 * Creates the Verot property rows at construction; GetConstants reads the family constants,
 * applies the model's constants to its properties, then runs the family's UpdateConstants.
 */
#include "device/KsSensorVerot.h"

#include "device/KsKestroAutoModel.h"

namespace KestroDevice {

KsSensorVerot::KsSensorVerot(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
{
    KsKestroAutoModel::CreateProperties(*this, KsKestroAutoModel::Model::Verot);
}

KsSensorVerot::~KsSensorVerot() = default;

void KsSensorVerot::GetConstants()
{
    KsSensorKestroAuto::GetConstants();
    KsKestroAutoModel::ApplyConstants(*this);
    KsSensorKestroAuto::UpdateConstants();
}

} // namespace KestroDevice
