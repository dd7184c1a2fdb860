/*
 * Out-of-line virtual destructor for the abstract record strategy.
 */
#include "record/KsRecordStrategy.h"

namespace KestroRecord {

KsRecordStrategy::~KsRecordStrategy() = default;

} // namespace KestroRecord
