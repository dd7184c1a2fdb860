#include "core/KsObject.h"

#include <stdexcept>
#include <utility>

namespace KestroCore {

// Lock order: an object's mMutex may be held while taking any object's
// mSendersMutex; mSendersMutex is a leaf that is never held while another
// lock is taken. No operation holds two objects' mMutex at once, so a sender
// and a receiver can never deadlock on each other.
struct KsObject::Core
{
    // The object's plain mutex: guards mReceivers; held during emission.
    std::mutex mMutex;
    // Who gets which signal of this object; sorted by receiver, one receiver's
    // entries in connection order (multimap inserts at the end of equal keys).
    std::multimap<KsObject*, SIGNALS> mReceivers;

    // Guards mSenders only.
    std::mutex mSendersMutex;
    // The objects whose signals this object receives, each with its shared
    // block, so that the dying receiver can still lock a sender that is being
    // destroyed in another thread at the same moment.
    std::map<const KsObject*, std::shared_ptr<Core>> mSenders;
};

KsObject::KsObject()
    : mCore(std::make_shared<Core>())
{
}

KsObject::KsObject(const KsObject& /*aOther*/)
    : mCore(std::make_shared<Core>())
{
}

KsObject::~KsObject()
{
    Core& core = *mCore;

    // As a sender: the receivers forget this object. A receiver listed here
    // cannot finish its own destruction meanwhile: it first has to take this
    // object's mutex to erase its entries.
    {
        std::lock_guard<std::mutex> lock(core.mMutex);
        for (auto it = core.mReceivers.begin(); it != core.mReceivers.end();
             it = core.mReceivers.upper_bound(it->first)) {
            Core& receiverCore = *it->first->mCore;
            std::lock_guard<std::mutex> sendersLock(receiverCore.mSendersMutex);
            receiverCore.mSenders.erase(this);
        }
        core.mReceivers.clear();
    }

    // As a receiver: every sender drops the entries of this object.
    DisconnectFromSenders();
}

void KsObject::DisconnectFromSenders()
{
    // Each sender's mutex is held by its emissions: once it is taken here,
    // an emission that was calling this object has returned.
    std::map<const KsObject*, std::shared_ptr<Core>> senders;
    {
        std::lock_guard<std::mutex> sendersLock(mCore->mSendersMutex);
        senders.swap(mCore->mSenders);
    }
    for (auto& [sender, senderCore] : senders) {
        std::lock_guard<std::mutex> lock(senderCore->mMutex);
        senderCore->mReceivers.erase(this);
    }
}

void KsObject::Callback(KsObject* /*aSender*/, SIGNALS /*aSignal*/, void* /*aExtraData*/)
{
}

void KsObject::EmitSignal(SIGNALS aSignal, void* aExtraData)
{
    std::lock_guard<std::mutex> lock(mCore->mMutex);
    for (const auto& [receiver, signal] : mCore->mReceivers) {
        if (signal == aSignal) {
            receiver->Callback(this, aSignal, aExtraData);
        }
    }
}

void KsObject::ConnectSignal(KsObject* aReceiver, SIGNALS aSignal) const
{
    if (aReceiver == nullptr) {
        throw std::invalid_argument("Cannot connect a null receiver");
    }

    std::lock_guard<std::mutex> lock(mCore->mMutex);
    auto& receivers = mCore->mReceivers;
    const auto [first, last] = receivers.equal_range(aReceiver);
    for (auto it = first; it != last; ++it) {
        if (it->second == aSignal) {
            throw std::logic_error("This object is already connected to this signal");
        }
    }

    const auto entry = receivers.emplace(aReceiver, aSignal);
    try {
        Core& receiverCore = *aReceiver->mCore;
        std::lock_guard<std::mutex> sendersLock(receiverCore.mSendersMutex);
        receiverCore.mSenders.try_emplace(this, mCore);
    } catch (...) {
        receivers.erase(entry);
        throw;
    }
}

void KsObject::DisconnectSignal(KsObject* aReceiver, SIGNALS aSignal) const
{
    if (aReceiver == nullptr) {
        return;
    }

    std::lock_guard<std::mutex> lock(mCore->mMutex);
    auto& receivers = mCore->mReceivers;
    const auto [first, last] = receivers.equal_range(aReceiver);
    for (auto it = first; it != last; ++it) {
        if (it->second == aSignal) {
            receivers.erase(it);
            if (receivers.find(aReceiver) == receivers.end()) {
                Core& receiverCore = *aReceiver->mCore;
                std::lock_guard<std::mutex> sendersLock(receiverCore.mSendersMutex);
                receiverCore.mSenders.erase(this);
            }
            return;
        }
    }
}

} // namespace KestroCore
