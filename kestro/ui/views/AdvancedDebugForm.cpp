/*
 * Builds the tab that keeps two lists of saved debug commands, reads and writes, and shows one
 * grid row per command with Run, Edit and Delete buttons. mLists is the single source of truth:
 * each change edits it first, then RefreshLists rebuilds the affected grid from it. Each row's
 * buttons carry the list and the vector index as dynamic properties, and CommandOf maps a clicked
 * button back to its entry. The lists are loaded from QSettings in the constructor, saved back in
 * the destructor, and replaced or written out through JSON files. Run results are appended to a
 * read-only log.
 */
#include "ui/views/AdvancedDebugForm.h"

#include "ui/views/CommandEditor.h"
#include "ui/views/KsDebugForm.h"

#include "dialogs/TxMessageBox.h"

#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Set on each row button: true for a button in the read list. CommandOf reads it back to choose
// the vector.
const char* const kReadProperty = "RW";
// Set on each row button: the entry's index in its vector, which equals the grid row.
const char* const kIndexProperty = "index";

// A group box holding a scrolled grid.
QGroupBox* ScrolledGrid(const QString& aTitle, QGridLayout*& aGrid, QWidget* aParent)
{
    auto* group = new QGroupBox(aTitle, aParent);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(1);
    policy.setVerticalStretch(10);
    group->setSizePolicy(policy);
    auto* scroll = new QScrollArea(group);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    aGrid = new QGridLayout(inner);
    scroll->setWidget(inner);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(scroll);
    return group;
}

// The error text of a file that could not be opened.
QString OpenFailure(const QFile& aFile)
{
    return QStringLiteral("%1 %2: %3").arg(static_cast<int>(aFile.error())).arg(aFile.errorString(), aFile.fileName());
}

} // namespace

AdvancedDebugForm::AdvancedDebugForm(KsDebugForm* aForm)
    : QWidget(nullptr)
    , mForm(aForm)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ScrolledGrid(tr("Read"), mReadGrid, this));
    layout->addWidget(ScrolledGrid(tr("Write"), mWriteGrid, this));
    layout->addWidget(new QLabel(QStringLiteral("Log"), this));
    mLog = new QTextEdit(this);
    mLog->setObjectName(QStringLiteral("Log"));
    mLog->setReadOnly(true);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    mLog->setFont(font);
    layout->addWidget(mLog);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    auto* add = new QPushButton(tr("Add"), this);
    add->setObjectName(QStringLiteral("AddButton"));
    auto* import = new QPushButton(tr("Import"), this);
    import->setObjectName(QStringLiteral("ImportButton"));
    auto* exportButton = new QPushButton(tr("Export"), this);
    exportButton->setObjectName(QStringLiteral("ExportButton"));
    buttons->addWidget(add);
    buttons->addWidget(import);
    buttons->addWidget(exportButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &AdvancedDebugForm::AddClicked);
    connect(import, &QPushButton::clicked, this, &AdvancedDebugForm::ImportClicked);
    connect(exportButton, &QPushButton::clicked, this, &AdvancedDebugForm::ExportClicked);

    // Runs last because RefreshLists fills mReadGrid and mWriteGrid, which must exist by then.
    LoadCommands();
}

AdvancedDebugForm::~AdvancedDebugForm()
{
    // The lists are written back on each destruction, including changes made by import, edit and
    // delete.
    SaveCommands();
}

void AdvancedDebugForm::LoadCommands()
{
    QSettings settings;
    mLists = DebugCommandFile::Load(settings);
    RefreshLists(sBothLists);
}

void AdvancedDebugForm::SaveCommands()
{
    QSettings settings;
    DebugCommandFile::Save(settings, mLists);
}

void AdvancedDebugForm::RefreshLists(int aWhich)
{
    for (const bool read : {true, false}) {
        // Skips the list that was not asked for. For example, with sWriteList the read pass skips,
        // since (0 == 1) != true, and the write pass rebuilds, since false != false is false.
        if (aWhich != sBothLists && (aWhich == sReadList) != read)
            continue;
        QGridLayout* grid = read ? mReadGrid : mWriteGrid;
        // The button that asked for the refresh may be among the widgets:
        // they go once its signal has returned.
        while (QLayoutItem* item = grid->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
                // deleteLater defers the deletion until control returns to the event loop. hide
                // takes the widget off screen at once.
                widget->deleteLater();
            }
            delete item;
        }
        const std::vector<DebugCommand>& list = read ? mLists.mRead : mLists.mWrite;
        int row = 0;
        for (const DebugCommand& command : list)
            AddCommandRow(grid, command, row++);
        // A spacer spanning all columns soaks up the leftover height, so the rows stay at the top.
        grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Ignored, QSizePolicy::Expanding), row, 0, 1, -1);
    }
}

void AdvancedDebugForm::AddCommandRow(QGridLayout* aGrid, const DebugCommand& aCommand, int aRow)
{
    QWidget* parent = aGrid->parentWidget();
    aGrid->addWidget(new QLabel(aCommand.mName, parent), aRow, 0);
    auto* run = new QPushButton(tr("Run"), parent);
    auto* edit = new QPushButton(tr("Edit"), parent);
    auto* remove = new QPushButton(QIcon(QStringLiteral(":/icons/DeleteBtn.png")), QString(), parent);
    for (QPushButton* button : {run, edit, remove}) {
        // An mRead value other than 1 puts the entry in the write list, the same test that
        // AddCommand and EditClicked use.
        button->setProperty(kReadProperty, aCommand.mRead == 1);
        // The row number doubles as the vector index. It stays valid only until the list changes,
        // and each change is followed by a refresh.
        button->setProperty(kIndexProperty, aRow);
    }
    aGrid->addWidget(run, aRow, 1);
    aGrid->addWidget(edit, aRow, 2);
    aGrid->addWidget(remove, aRow, 3);
    connect(run, &QPushButton::clicked, this, &AdvancedDebugForm::RunClicked);
    connect(edit, &QPushButton::clicked, this, &AdvancedDebugForm::EditClicked);
    connect(remove, &QPushButton::clicked, this, &AdvancedDebugForm::DeleteClicked);
}

DebugCommand* AdvancedDebugForm::CommandOf(QObject* aButton)
{
    if (aButton == nullptr)
        return nullptr;
    std::vector<DebugCommand>& list = aButton->property(kReadProperty).toBool() ? mLists.mRead : mLists.mWrite;
    const int index = aButton->property(kIndexProperty).toInt();
    // A button whose index is outside the current list yields null, and every slot returns early
    // on null.
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return nullptr;
    return &list[static_cast<size_t>(index)];
}

void AdvancedDebugForm::Log(const QString& aLine)
{
    mLog->append(aLine);
}

void AdvancedDebugForm::RunClicked()
{
    const DebugCommand* stored = CommandOf(sender());
    if (stored == nullptr)
        return;
    // The command runs from a copy, so the stored entry is not changed by the run.
    const DebugCommand command = *stored;
    if (!command.IsValid())
        return;
    const bool read = command.mRead == 1;
    Log(QStringLiteral("Running %1. Address: %2, length: %3, memory: %4, options: %5")
            .arg(read ? QStringLiteral("Read") : QStringLiteral("Write"))
            .arg(command.mAddress)
            .arg(command.mLength)
            .arg(command.mMemoryType)
            .arg(command.mOptions));
    const QString result = RunDebugCommand(mForm, command);
    // Only a read's result goes to the log. A write's result is dropped.
    if (read)
        Log(result);
}

void AdvancedDebugForm::EditClicked()
{
    QObject* button = sender();
    DebugCommand* command = CommandOf(button);
    if (command == nullptr)
        return;
    // The list and index come from the button before the editor runs, because the editor can
    // change mRead.
    const bool wasRead = button->property(kReadProperty).toBool();
    const int index = button->property(kIndexProperty).toInt();
    // The editor works on the stored entry itself, so an accepted edit is already in mLists.
    CommandEditor editor(command, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    const bool isRead = command->mRead == 1;
    if (isRead == wasRead) {
        RefreshLists(wasRead ? sReadList : sWriteList);
        return;
    }
    // It changed lists: it goes to the end of the other one, unsorted.
    std::vector<DebugCommand>& from = wasRead ? mLists.mRead : mLists.mWrite;
    std::vector<DebugCommand>& to = isRead ? mLists.mRead : mLists.mWrite;
    // Copied before erase, because erasing invalidates the command pointer.
    const DebugCommand moved = *command;
    from.erase(from.begin() + index);
    to.push_back(moved);
    RefreshLists(sBothLists);
}

void AdvancedDebugForm::DeleteClicked()
{
    QObject* button = sender();
    if (CommandOf(button) == nullptr)
        return;
    const bool read = button->property(kReadProperty).toBool();
    std::vector<DebugCommand>& list = read ? mLists.mRead : mLists.mWrite;
    // The index was checked by CommandOf above. The refresh then renumbers the rows, so deleting
    // row 1 of 3 makes the old row 2 index 1.
    list.erase(list.begin() + button->property(kIndexProperty).toInt());
    RefreshLists(read ? sReadList : sWriteList);
}

void AdvancedDebugForm::AddClicked()
{
    DebugCommand command;
    CommandEditor editor(&command, this);
    if (editor.exec() == QDialog::Accepted)
        AddCommand(command);
}

void AdvancedDebugForm::AddCommand(const DebugCommand& aCommand)
{
    const bool read = aCommand.mRead == 1;
    std::vector<DebugCommand>& list = read ? mLists.mRead : mLists.mWrite;
    list.push_back(aCommand);
    // A stable sort keeps entries with equal names in insertion order, so a new entry goes after
    // any existing entry with the same name.
    std::stable_sort(list.begin(), list.end(),
                     [](const DebugCommand& aLeft, const DebugCommand& aRight) { return aLeft.mName < aRight.mName; });
    RefreshLists(read ? sReadList : sWriteList);
}

void AdvancedDebugForm::ImportClicked()
{
    QFileDialog dialog(this, tr("Select File"), QString(), tr("json file (*.json)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ImportCommands(dialog.selectedFiles().first());
}

void AdvancedDebugForm::ImportCommands(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        TxMessageBox::ShowError(this, OpenFailure(file));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    try {
        // Both lists change only once the whole file has been read.
        mLists = DebugCommandFile::FromJson(bytes);
    } catch (const std::exception& e) {
        TxMessageBox::ShowError(this, e);
    }
    // Runs on both success and failure. After a failure it redraws the unchanged lists.
    RefreshLists(sBothLists);
}

void AdvancedDebugForm::ExportClicked()
{
    QFileDialog dialog(this, tr("Select File"), QString(), tr("json file (*.json)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ExportCommands(dialog.selectedFiles().first());
}

void AdvancedDebugForm::ExportCommands(const QString& aPath)
{
    QFile file(aPath);
    // Truncate replaces any earlier contents of a chosen existing file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        TxMessageBox::ShowError(this, OpenFailure(file));
        return;
    }
    const QByteArray bytes = DebugCommandFile::ToJson(mLists);
    // A short write is reported through the same message box as an open failure.
    if (file.write(bytes) != bytes.size())
        TxMessageBox::ShowError(this, OpenFailure(file));
    file.close();
}
