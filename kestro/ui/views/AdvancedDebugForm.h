#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/views/DebugCommand.h"
#include "ui/views/DebugCommandFile.h"

#include <QWidget>

#include <vector>

class KsDebugForm;
class QGridLayout;
class QPushButton;
class QTextEdit;

// The "Advanced" tab of the debug dock: two named lists of saved commands,
// reads and writes, each run with one click, edited in the command editor,
// deleted, and exchanged with other installations as JSON command files.
// The lists come from the settings when the tab is built and go back there
// when it is destroyed; a log pane records what ran. GUI thread only.
class KESTRO_EXPORT AdvancedDebugForm : public QWidget
{
    Q_OBJECT

public:
    // Which lists RefreshLists rebuilds.
    static constexpr int sWriteList = 0;
    static constexpr int sReadList = 1;
    static constexpr int sBothLists = 2;

    explicit AdvancedDebugForm(KsDebugForm* aForm);
    ~AdvancedDebugForm() override;

    KsDebugForm* Form() const { return mForm; }
    const DebugCommandFile::Lists& Commands() const { return mLists; }

    void LoadCommands();
    void SaveCommands();
    void RefreshLists(int aWhich);
    // Appends to the list that mRead names, sorts that list by name
    // (case-sensitive) and refreshes it.
    void AddCommand(const DebugCommand& aCommand);

    // Reads a JSON command file; both lists change only when the whole file
    // was read. A failure is shown over the tab.
    void ImportCommands(const QString& aPath);
    void ExportCommands(const QString& aPath);

private:
    void AddCommandRow(QGridLayout* aGrid, const DebugCommand& aCommand, int aRow);
    // The command a row's button stands for; null for a stale button.
    DebugCommand* CommandOf(QObject* aButton);
    void RunClicked();
    void EditClicked();
    void DeleteClicked();
    void AddClicked();
    void ImportClicked();
    void ExportClicked();
    void Log(const QString& aLine);

    KsDebugForm* mForm;
    DebugCommandFile::Lists mLists;
    QTextEdit* mLog = nullptr;
    QGridLayout* mReadGrid = nullptr;
    QGridLayout* mWriteGrid = nullptr;
};
