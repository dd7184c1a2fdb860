/*
 * Out-of-line virtual destructor for the abstract recorder.
 */
#include "record/KsRecorder.h"

namespace KestroRecord {

KsRecorder::~KsRecorder() = default;

} // namespace KestroRecord
