/*
 * Exports symbols when KESTRO_LIBRARY is defined and imports them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(KESTRO_LIBRARY)
#define KESTRO_EXPORT Q_DECL_EXPORT
#else
#define KESTRO_EXPORT Q_DECL_IMPORT
#endif
