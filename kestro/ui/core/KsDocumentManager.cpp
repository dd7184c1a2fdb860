/*
 * Keeps a process-wide list of document files and opens them with the desktop's default handler.
 * Each file carries up to three device types. RegisterDocument fills the list. ShowUserGuide
 * filters the list by device type, asks through a radio prompt when more than one entry matches,
 * and passes the chosen position to ShowDocument.
 */
#include "ui/core/KsDocumentManager.h"

#include "dialogs/TxMessageBox.h"
#include "dialogs/TxRadioPrompt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <algorithm>

// Entries are only ever appended, so a position stays valid as an index for ShowDocument and as a
// prompt value.
std::vector<KsDocumentManager::KsDocumentEntry> KsDocumentManager::sDocuments;

void KsDocumentManager::RegisterDocument(uint16_t aDeviceType, const QString& aFile, const QString& aTitle)
{
    for (KsDocumentEntry& entry : sDocuments) {
        if (entry.mFile != aFile) {
            continue;
        }
        // Only slots 0 to 2 are filled, so slot 3 stays 0 and device type 0 finds every entry.
        // Registering the same file and type twice takes a second slot.
        for (size_t slot = 0; slot < 3; ++slot) {
            if (entry.mDeviceTypes[slot] == 0) {
                entry.mDeviceTypes[slot] = aDeviceType;
                return;
            }
        }
        return;
    }
    KsDocumentEntry entry;
    entry.mDeviceTypes[0] = aDeviceType;
    entry.mFile = aFile;
    entry.mTitle = aTitle;
    sDocuments.push_back(entry);
}

size_t KsDocumentManager::DocumentCount()
{
    return sDocuments.size();
}

void KsDocumentManager::ShowDocument(size_t aIndex)
{
    if (aIndex < sDocuments.size()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(sDocuments[aIndex].mFile));
    }
}

void KsDocumentManager::ShowUserGuide(uint16_t aDeviceType, QWidget* aParent)
{
    if (!sDocuments.empty()) {
        TxRadioPrompt prompt;
        size_t matches = 0;
        size_t chosen = 0;
        for (size_t index = 0; index < sDocuments.size(); ++index) {
            const auto& types = sDocuments[index].mDeviceTypes;
            // The whole array is searched, including empty slots.
            if (std::find(types.begin(), types.end(), aDeviceType) != types.end()) {
                // The item's value is the entry's position, which SelectedValue later returns.
                prompt.AddItem(sDocuments[index].mTitle, static_cast<unsigned>(index));
                ++matches;
                chosen = index;
            }
        }
        // A single match opens directly; a cancelled prompt returns without any error box.
        if (matches > 1) {
            prompt.Configure(aParent ? aParent->windowTitle() : QString(),
                             QCoreApplication::translate("QObject", "Select the document you want to display:"),
                             0);
            if (prompt.exec() != QDialog::Accepted) {
                return;
            }
            chosen = prompt.SelectedValue();
        }
        if (matches > 0) {
            ShowDocument(chosen);
            return;
        }
    }
    TxMessageBox::ShowError(aParent,
                            QCoreApplication::translate("QObject", "No user's guide available for this sensor."));
}
