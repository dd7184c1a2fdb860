#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace KestroCore {

// Root of every object of the sensor-access layer: a small observer mechanism
// that needs no event loop.
//
// A receiver asks a sender for one of the sender's signals with
// sender->ConnectSignal(receiver, signal). From then on every
// sender->EmitSignal(signal, extraData) calls receiver->Callback(sender,
// signal, extraData) synchronously, in the emitting thread, while the sender's
// mutex is held. A connection lasts until DisconnectSignal of the same pair or
// until either side is destroyed; the destructor unregisters the object on
// both sides, so neither side keeps a pointer to the other afterwards.
//
// Threading rules:
// - ConnectSignal, DisconnectSignal and EmitSignal take the sender's mutex,
//   which is not recursive: a Callback must not connect to, disconnect from
//   or make emit the sender whose signal it is handling. It may emit its own
//   signals and use any other object.
// - Objects may be connected, disconnected, emitted on and destroyed from
//   several threads at once. An object must however not be destroyed while
//   another thread may still emit a signal it is connected to: a receiver
//   whose derived part is being destroyed must not be called. A receiver that
//   lives among emitting threads disconnects itself (or is disconnected)
//   before its destruction starts.
// - A copy of a derived object never copies connections.
class KsObject
{
public:
    enum SIGNALS {
        CONNECTED = 0,      // a device opened its connection chain; extra data null
        DISCONNECTED = 1,   // a device closed its connection chain; extra data null
        VALUE_CHANGED = 2,  // a property's value changed; null, or the property (KsProperty*) from a container
        LIMITS_CHANGED = 3, // a numeric property's limits changed; extra data null
        NEW_DATA = 4,       // a new frame or message; null, or a pointer valid during the call only
        EXCEPTION = 5       // work on an own thread failed; pointer to a std::exception_ptr valid during the call only
    };

    KsObject();
    // Starts without connections, whatever the source's were.
    KsObject(const KsObject& aOther);
    KsObject& operator=(const KsObject&) = delete;
    virtual ~KsObject();

    // Receiver side: called once per emission for each connection of this
    // object to that signal of that sender. The base does nothing.
    virtual void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData);

    // Sender side: calls every receiver connected to the signal, in ascending
    // order of receiver identity, and returns after the last one. An exception
    // thrown by a callback stops the walk and reaches the caller unchanged;
    // the sender stays usable.
    virtual void EmitSignal(SIGNALS aSignal, void* aExtraData);

    // Connects aReceiver (not null: std::invalid_argument otherwise) to the
    // signal of this sender. A second connection of the same pair throws
    // std::logic_error "This object is already connected to this signal" and
    // changes nothing.
    void ConnectSignal(KsObject* aReceiver, SIGNALS aSignal) const;

    // Undoes one ConnectSignal; a pair that is not connected is ignored.
    void DisconnectSignal(KsObject* aReceiver, SIGNALS aSignal) const;

    // Receiver side: undoes every connection of this receiver, to whatever
    // sender. Returns once no emission of another thread is calling this
    // object any more; none calls it afterwards. The way for a receiver that
    // lives among emitting threads to leave them before its destruction
    // starts.
    void DisconnectFromSenders();

private:
    struct Core;

    // The mutex, the receiver table and the sender set live in a shared block,
    // so that a partner that is being destroyed in another thread at the same
    // moment never locks a freed mutex.
    std::shared_ptr<Core> mCore;
};

} // namespace KestroCore
