/*
 * Wraps a sensor's result object for the user interface: it refuses a null provider and creates
 * the bridge that turns the provider's new-data notifications into a Qt signal.
 */
#include "ui/core/KsKCResultProvider.h"

#include "ui/core/KsSDKToKCCallback.h"

#include "core/KsResultProvider.h"

#include <stdexcept>

KsKCResultProvider::KsKCResultProvider(KestroConnection::KsResultProvider* aProvider)
    : mProvider(aProvider)
{
    if (mProvider == nullptr)
        throw std::runtime_error(tr("Invalid provider").toStdString());
    mSDKCallbackNewData = std::make_unique<KsSDKToKCCallback>(this, mProvider, KestroCore::KsObject::NEW_DATA);
}

KsKCResultProvider::~KsKCResultProvider()
{
    // The bridge goes first, while this object is still whole.
    mSDKCallbackNewData.reset();
}
