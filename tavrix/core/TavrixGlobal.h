#pragma once

#include <QtCore/qglobal.h>

#if defined(TAVRIX_LIBRARY)
#define TAVRIX_EXPORT Q_DECL_EXPORT
#else
#define TAVRIX_EXPORT Q_DECL_IMPORT
#endif

// Unsigned 32-bit integer used in signal signatures (error codes and the like).
using TxU32 = quint32;
