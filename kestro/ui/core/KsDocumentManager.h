#pragma once

#include "ui/core/KestroGlobal.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QWidget;

// The registry of user's guides. Sensor plugins register document files per
// device type from their initialisation; the Help menu's User Guide action
// opens the one that fits the connected sensor, asking when several fit.
// Device type 0 (no sensor) matches every document. GUI thread only.
class KESTRO_EXPORT KsDocumentManager
{
public:
    KsDocumentManager() = delete;

    // A file already registered takes the device type in its first free slot
    // of three (further types are dropped); its title stays the first one.
    static void RegisterDocument(uint16_t aDeviceType, const QString& aFile, const QString& aTitle);
    static size_t DocumentCount();
    // Opens the file with the desktop's viewer; an index out of range does nothing.
    static void ShowDocument(size_t aIndex);
    // Opens the guide for the device type, lets the operator choose when
    // several fit, and reports when none does.
    static void ShowUserGuide(uint16_t aDeviceType, QWidget* aParent);

private:
    struct KsDocumentEntry
    {
        std::array<uint16_t, 4> mDeviceTypes {0, 0, 0, 0};
        QString mFile;
        QString mTitle;
    };

    static std::vector<KsDocumentEntry> sDocuments;
};
