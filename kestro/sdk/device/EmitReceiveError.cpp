/*
 * Rethrows the error only to look at its type: a TxComException with code TIMED_OUT ends the call,
 * any other exception goes to aObject's observers through EmitSignal, whose own exceptions are
 * swallowed.
 */
#include "device/EmitReceiveError.h"

#include "connection/KsSocketError.h"
#include "connection/TxComException.h"
#include "core/KsObject.h"

namespace KestroConnection {

void EmitReceiveError(std::exception_ptr aError, KestroCore::KsObject* aObject)
{
    if (!aError || aObject == nullptr) {
        return;
    }
    try {
        std::rethrow_exception(aError);
    } catch (const KestroException::TxComException& error) {
        if (error.GetErrorCode() == KsSocketError::TIMED_OUT) {
            return;
        }
    } catch (...) {
    }
    std::exception_ptr copy = aError;
    try {
        aObject->EmitSignal(KestroCore::KsObject::EXCEPTION, &copy);
    } catch (...) {
        // An observer that fails cannot be told; the receive thread goes on.
    }
}

} // namespace KestroConnection
