/*
 * Creates the parentless signaler object, whose Open signal carries all its behaviour.
 */
#include "dialogs/TxPreferenceSignaler.h"

TxPreferenceSignaler::TxPreferenceSignaler()
    : QObject(nullptr)
{
}

TxPreferenceSignaler::~TxPreferenceSignaler() = default;
