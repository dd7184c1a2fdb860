#pragma once

#include "ui/core/KestroGlobal.h"

#include "core/TxLibrary.h"

#include <QMetaType>
#include <QWidget>

class KsPluginManager;
class QTreeWidget;
class QTreeWidgetItem;

Q_DECLARE_METATYPE(TxLibrary*)

// The plugin manager window: every plugin library the manager found, by
// category, with its version and the reason it was not initialised; enable
// flags for the next start; a name filter; and versions windows listing what
// the plugin server offers, from which a release is installed.
class KESTRO_EXPORT KsPluginManagerForm : public QWidget
{
    Q_OBJECT

public:
    KsPluginManagerForm(KsPluginManager* aManager, QWidget* aParent);

    // True when aAvailable is to be offered over aInstalled.
    static bool CompareVersion(const QString& aInstalled, const QString& aAvailable);

private:
    void FillPlugins();
    void FilterPlugins(const QString& aText);
    void ShowAvailableVersions();
    void GetAllPluginsForThisType(QTreeWidgetItem* aRow);
    void InstallPlugin(QTreeWidgetItem* aRow, int aId);
    void OnItemChanged(QTreeWidgetItem* aItem, int aColumn);

    QTreeWidget* mTree;
    KsPluginManager* mManager;
};
