#pragma once

#include "ui/core/KestroGlobal.h"

#include <QObject>

#include <memory>

namespace KestroConnection {
class KsResultProvider;
}

class KsSDKToKCCallback;

// One result of a sensor (echoes, states or traces) seen from the user
// interface: the result object, which the sensor owns, and the bridge that
// turns its new-data signal into a Qt signal. Views connect to
// GetSDKCallbackNewData()->SignalFromSDK and then read the result's get side.
class KESTRO_EXPORT KsKCResultProvider : public QObject
{
    Q_OBJECT

public:
    // A null provider throws std::runtime_error "Invalid provider".
    explicit KsKCResultProvider(KestroConnection::KsResultProvider* aProvider);
    ~KsKCResultProvider() override;

    KsKCResultProvider(const KsKCResultProvider&) = delete;
    KsKCResultProvider& operator=(const KsKCResultProvider&) = delete;

    KestroConnection::KsResultProvider* GetSDKProvider() const { return mProvider; }
    KsSDKToKCCallback* GetSDKCallbackNewData() const { return mSDKCallbackNewData.get(); }

private:
    KestroConnection::KsResultProvider* mProvider;
    std::unique_ptr<KsSDKToKCCallback> mSDKCallbackNewData;
};
