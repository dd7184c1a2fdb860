/*
 * Defines the exception for a refused write followed by a failed cut-back, keeping both error
 * codes.
 */
#include "core/KsCutBackFailure.h"

namespace KestroCore {

KsCutBackFailure::KsCutBackFailure(const std::string& aWhat, std::error_code aWriteError,
                                   std::error_code aCutBackError)
    : std::ios_base::failure(aWhat, aWriteError)
    , mCutBackError(aCutBackError)
{
}

KsCutBackFailure::~KsCutBackFailure() = default;

} // namespace KestroCore
