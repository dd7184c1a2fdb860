/*
 * Lists the plugin libraries the manager knows, grouped into categories, and lets the operator
 * turn each one on or off, filter the list by name and install releases from the plugin server.
 * The constructor builds the form and fills mTree once through FillPlugins. A check-box change on
 * a row reaches the manager through OnItemChanged. The install button opens a floating versions
 * window with its own tree, filled from a server reply. Expanding a row in that window asks for
 * every release of its type once, and each Install button starts a KsPluginInstaller that reports
 * into that row's status column. Pending replies are aborted when their window's tree is
 * destroyed.
 */
#include "ui/core/KsPluginManagerForm.h"

#include "ui/core/KsPluginInstaller.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsPluginRelease.h"

#include "core/TxLibrary.h"

#include <QBrush>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Column 1 holds the check box and, under Qt::UserRole, the TxLibrary pointer that OnItemChanged
// reads back.
constexpr int sEnableColumn = 1;
// Column 2 is the version in the plugin tree, and the install button, status label or progress bar
// in a versions window.
constexpr int sStatusColumn = 2;

// Builds a row that is not yet in any tree. Its check state starts from the manager's current
// enable flag, and the library pointer is stored on the enable column so that a later check change
// can tell which library to switch. The caller picks the parent and may remove the checkable flag.
QTreeWidgetItem* LibraryRow(KsPluginManager* aManager, TxLibrary* aLibrary)
{
    auto* row = new QTreeWidgetItem;
    row->setText(0, aLibrary->Name());
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(sEnableColumn, aManager->IsPluginEnabled(aLibrary) ? Qt::Checked : Qt::Unchecked);
    row->setData(sEnableColumn, Qt::UserRole, QVariant::fromValue(aLibrary));
    row->setText(2, aLibrary->FullVersion());
    row->setText(3, aLibrary->GetInfo());
    return row;
}

// An error row is as tall as its text needs, wrapped to the width that the
// row spans (every column, less its indentation and the text's margins).
void FitErrorRow(QTreeWidget* aTree, QTreeWidgetItem* aRow)
{
    // Each ancestor adds one level, and root decoration adds one more. An error row under a
    // top-level row in a decorated tree has level 2, so two indentations come off its text width.
    int level = aTree->rootIsDecorated() ? 1 : 0;
    for (const QTreeWidgetItem* parent = aRow->parent(); parent != nullptr; parent = parent->parent())
        ++level;
    // The extra pixel goes beyond the focus-frame margin. The margin is counted on both sides,
    // both in the width given to the wrap and in the final size.
    const int margin = aTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, aTree) + 1;
    // Clamped to 1 so that a narrow header or a deep row never gives boundingRect a zero or
    // negative width.
    const int width = std::max(aTree->header()->length() - level * aTree->indentation() - 2 * margin, 1);
    // The height is effectively unbounded, so only the width limits where the text wraps.
    const QRect needed = aTree->fontMetrics().boundingRect(QRect(0, 0, width, std::numeric_limits<int>::max() / 2),
                                                           Qt::AlignLeft | Qt::TextWordWrap, aRow->text(0));
    const QSize size(needed.width() + 2 * margin, needed.height() + 2 * margin);
    // The hint is written only when it changes, so a section resize that leaves this row's needs
    // unchanged causes no relayout.
    if (aRow->sizeHint(0) != size)
        aRow->setSizeHint(0, size);
}

// Refits every spanned row at any depth. In this code only AddErrorRow spans a row, so these are
// the error rows.
void FitErrorRows(QTreeWidget* aTree)
{
    for (QTreeWidgetItemIterator it(aTree); *it; ++it) {
        if ((*it)->isFirstColumnSpanned())
            FitErrorRow(aTree, *it);
    }
}

// A row spanning every column that shows a reply's error, at the top level
// when aParent is null, else under aParent. The whole text wraps within the
// row; its tooltip holds it too.
void AddErrorRow(QTreeWidget* aTree, QTreeWidgetItem* aParent, const QString& aText)
{
    auto* row = new QTreeWidgetItem;
    row->setText(0, aText);
    row->setToolTip(0, aText);
    if (aParent) {
        aParent->addChild(row);
    } else {
        aTree->addTopLevelItem(row);
    }
    // Spanning only takes effect on a row that is already in a tree, which is why it follows the
    // insert. The fit comes last because it reads the row's parent chain.
    row->setFirstColumnSpanned(true);
    FitErrorRow(aTree, row);
}

// A reply whose window is gone: aborted without its answer being handled
// (aborting finishes it at once, while the window's tree is being destroyed).
void DropReply(QNetworkReply* aReply)
{
    // Disconnecting first keeps the finished signal that abort emits at once from reaching a
    // handler that would write into the dying tree.
    aReply->disconnect();
    aReply->abort();
    aReply->deleteLater();
}

// Replaces whatever widget was in the status column (button, bar or earlier label). The tree owns
// the new label.
void SetStatusLabel(QTreeWidget* aTree, QTreeWidgetItem* aRow, const QString& aText)
{
    aTree->setItemWidget(aRow, sStatusColumn, new QLabel(aText));
}

} // namespace

KsPluginManagerForm::KsPluginManagerForm(KsPluginManager* aManager, QWidget* aParent)
    : QWidget(aParent)
    , mTree(new QTreeWidget(this))
    , mManager(aManager)
{
    // Takes the context-help button off the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setMinimumSize(500, 300);
    auto* layout = new QVBoxLayout(this);
    auto* filter = new QLineEdit(this);
    filter->setPlaceholderText(tr("Filter"));
    connect(filter, &QLineEdit::textChanged, this, &KsPluginManagerForm::FilterPlugins);
    layout->addWidget(filter);
    layout->addWidget(mTree);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* install = buttons->addButton(tr("Install plugin"), QDialogButtonBox::ActionRole);
    // Each click opens a separate versions window.
    connect(install, &QPushButton::clicked, this, &KsPluginManagerForm::ShowAvailableVersions);
    layout->addWidget(buttons);

    FillPlugins();
    // The Close button has the reject role, so rejected closes this form.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    // Connected after filling, so that filling writes no setting.
    connect(mTree, &QTreeWidget::itemChanged, this, &KsPluginManagerForm::OnItemChanged);
}

// Forwards to KsPluginRelease so that the form and the release checks use one ordering rule.
bool KsPluginManagerForm::CompareVersion(const QString& aInstalled, const QString& aAvailable)
{
    return KsPluginRelease::CompareVersion(aInstalled, aAvailable);
}

void KsPluginManagerForm::FillPlugins()
{
    // Clearing first means a second call rebuilds the rows instead of adding to them.
    mTree->clear();
    mTree->setColumnCount(4);
    mTree->setHeaderLabels({tr("Name"), tr("Enable"), tr("Version"), tr("Infos")});
    mTree->setAlternatingRowColors(true);
    // Categories are created in display order. Core always stays; the other four are removed below
    // when they have no children.
    auto* core = new QTreeWidgetItem(mTree, {tr("Core")});
    auto* sensors = new QTreeWidgetItem(mTree, {tr("Sensors")});
    auto* production = new QTreeWidgetItem(mTree, {tr("Production")});
    auto* other = new QTreeWidgetItem(mTree, {tr("Other")});
    for (TxLibrary* library : mManager->GetPluginsValid()) {
        QTreeWidgetItem* row = LibraryRow(mManager, library);
        const QString name = library->Name();
        // The two core libraries lose the checkable flag, so the operator cannot switch them.
        // Their check state still shows the manager's flag.
        if (name == QLatin1String("Tavrix") || name == QLatin1String("Kestro")) {
            row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
            core->addChild(row);
        } else if (name.startsWith(QLatin1String("Txm_"))) {
            sensors->addChild(row);
        } else if (name.startsWith(QLatin1String("Txp_"))) {
            production->addChild(row);
        } else {
            other->addChild(row);
        }
    }
    auto* errors = new QTreeWidgetItem(mTree, {tr("Errors")});
    // Libraries that failed go under Errors with a red name cell. They keep their check box like
    // the valid ones.
    for (TxLibrary* library : mManager->GetPluginsError()) {
        QTreeWidgetItem* row = LibraryRow(mManager, library);
        row->setBackground(0, QBrush(Qt::red, Qt::SolidPattern));
        errors->addChild(row);
    }
    // Deleting an item takes it out of its tree. Core is not in this list, so it remains even when
    // empty.
    for (QTreeWidgetItem* category : {sensors, production, other, errors}) {
        if (category->childCount() == 0) {
            delete category;
        }
    }
    mTree->expandAll();
    // Columns are sized after expandAll so that the child rows count in the widths.
    for (int column = 0; column < 4; ++column) {
        mTree->resizeColumnToContents(column);
    }
}

// itemChanged fires for any data change in any column. Only a change in the enable column of a row
// that carries a library reaches the manager, so category rows are ignored.
void KsPluginManagerForm::OnItemChanged(QTreeWidgetItem* aItem, int aColumn)
{
    if (aColumn != sEnableColumn) {
        return;
    }
    auto* library = aItem->data(sEnableColumn, Qt::UserRole).value<TxLibrary*>();
    if (library) {
        mManager->EnablePlugin(library, aItem->checkState(sEnableColumn) == Qt::Checked);
    }
}

// Each leaf is matched on its name, case-insensitively, and an empty filter shows every leaf. A
// row with children is a group: it is hidden exactly when all its children are hidden. A group
// with no children, such as an empty Core, is matched like a leaf on its own text.
void KsPluginManagerForm::FilterPlugins(const QString& aText)
{
    QList<QTreeWidgetItem*> parents;
    for (QTreeWidgetItemIterator it(mTree); *it; ++it) {
        QTreeWidgetItem* row = *it;
        if (row->childCount() > 0) {
            parents.append(row);
            continue;
        }
        row->setHidden(!aText.isEmpty() && !row->text(0).contains(aText, Qt::CaseInsensitive));
    }
    // Groups are settled after every leaf, because the iterator visits a group before its
    // children.
    for (QTreeWidgetItem* parent : parents) {
        bool allHidden = true;
        for (int i = 0; i < parent->childCount(); ++i) {
            allHidden = allHidden && parent->child(i)->isHidden();
        }
        parent->setHidden(allHidden);
    }
}

// The window is owned by this form, is deleted when closed and floats on its own. The server is
// asked at once, and the tree is filled only when the reply finishes.
void KsPluginManagerForm::ShowAvailableVersions()
{
    auto* window = new QDockWidget(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAllowedAreas(Qt::NoDockWidgetArea);
    window->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable);
    window->setFloating(true);
    auto* content = new QWidget(window);
    content->setMinimumSize(500, 300);
    auto* layout = new QVBoxLayout(content);
    auto* tree = new QTreeWidget(content);
    tree->setColumnCount(4);
    tree->setHeaderLabels({tr("Name"), tr("Description"), tr("Installed Version"), tr("Available Version")});
    tree->setAlternatingRowColors(true);
    // An error's text may name a settings key and file that must be read
    // whole: it wraps within its row, which follows the width of the columns
    // (once the header has laid out all of them).
    tree->setWordWrap(true);
    // The tree is the context of this connection, so the refit stops with the tree. The connection
    // is queued, so the refit runs after the resize has been handled.
    connect(tree->header(), &QHeaderView::sectionResized, tree, [tree] { FitErrorRows(tree); }, Qt::QueuedConnection);
    layout->addWidget(tree);
    window->setWidget(content);

    // The reply ends through deleteLater in the finished handler or, if the tree goes first,
    // through DropReply.
    QNetworkReply* reply = mManager->RequestLatestPlugins();
    // With the tree as context, this handler never runs after the tree is destroyed.
    connect(reply, &QNetworkReply::finished, tree, [this, reply, tree] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            AddErrorRow(tree, nullptr, reply->errorString());
            return;
        }
        const auto records = KsPluginManager::ParseAnswer(reply->readAll());
        const std::vector<TxLibrary*> valid = mManager->GetPluginsValid();
        for (const KsPluginRelease& record : records) {
            // Each server record becomes a top-level row. The type id stored under UserRole is
            // what an expansion later uses to ask for every release of that type.
            auto* row = new QTreeWidgetItem(tree, {record.mTypeName, record.mTypeDescription, QString(), record.mVersion});
            row->setData(0, Qt::UserRole, record.mTypeId);
            // An empty child makes the row expandable before its releases are known.
            // GetAllPluginsForThisType removes it once the answer arrives.
            new QTreeWidgetItem(row);
            // The installed version is found by matching a valid library's name to the record's
            // type name. With no match the cell stays empty, and CompareVersion then always offers
            // the release.
            for (TxLibrary* library : valid) {
                if (library->Name() == record.mTypeName) {
                    row->setText(2, library->FullVersion());
                    break;
                }
            }
            // For example, installed 1.2 against available 1.10 compares 2 with 10 in the second
            // part, so a button replaces the available-version text.
            if (CompareVersion(row->text(2), record.mVersion)) {
                auto* button = new QPushButton(tr("Install: ") + record.mVersion);
                const int id = record.mId;
                connect(button, &QPushButton::clicked, this, [this, row, id] { InstallPlugin(row, id); });
                row->setText(3, QString());
                tree->setItemWidget(row, 3, button);
            }
        }
        for (int column = 0; column < 4; ++column) {
            tree->resizeColumnToContents(column);
        }
        // Connected only once the list has arrived, so an expansion before that fetches nothing.
        connect(tree, &QTreeWidget::itemExpanded, this, &KsPluginManagerForm::GetAllPluginsForThisType);
    });
    // The reply goes with the window when the answer has not come.
    connect(tree, &QObject::destroyed, reply, [reply] { DropReply(reply); });
    window->show();
    window->raise();
}

// Runs for every row expanded in a versions window. Only top-level rows that still carry a type id
// send a request, and each sends at most one.
void KsPluginManagerForm::GetAllPluginsForThisType(QTreeWidgetItem* aRow)
{
    bool isType = false;
    const int type = aRow->data(0, Qt::UserRole).toInt(&isType);
    // Release rows also carry an integer under UserRole (their release id); the parent check keeps
    // them from being taken for types.
    if (!isType || aRow->parent() != nullptr) {
        return;
    }
    // The row is marked before the request, so collapsing and expanding again asks nothing more,
    // whether the first answer is pending, arrived or failed.
    aRow->setData(0, Qt::UserRole, -1);
    // A row that was already marked stops here.
    if (type == -1) {
        return;
    }
    QTreeWidget* tree = aRow->treeWidget();
    QNetworkReply* reply = mManager->GetAllReleasesForPlugin(type);
    connect(reply, &QNetworkReply::finished, tree, [this, reply, tree, aRow] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            // On failure the error row is added under the type row, next to the empty placeholder
            // child.
            AddErrorRow(tree, aRow, reply->errorString());
            return;
        }
        // takeChildren detaches the placeholder and qDeleteAll frees it before the releases are
        // added.
        qDeleteAll(aRow->takeChildren());
        for (const KsPluginRelease& record : KsPluginManager::ParseAnswer(reply->readAll())) {
            auto* release = new QTreeWidgetItem(aRow, {record.mTypeName, record.mDate, QString(), record.mVersion});
            release->setData(0, Qt::UserRole, record.mId);
            auto* button = new QPushButton(tr("Install"));
            const int id = record.mId;
            connect(button, &QPushButton::clicked, this, [this, release, id] { InstallPlugin(release, id); });
            // Release rows put their button in the status column. InstallPlugin later replaces it
            // with a label or a progress bar.
            tree->setItemWidget(release, sStatusColumn, button);
        }
    });
    // As for the latest-versions request, a pending answer is dropped when the window's tree is
    // destroyed.
    connect(tree, &QObject::destroyed, reply, [reply] { DropReply(reply); });
}

// Each click creates one installer, parented to the tree. Its signals write into aRow's status
// column: a label for status text and failures, and a progress bar once the download starts.
void KsPluginManagerForm::InstallPlugin(QTreeWidgetItem* aRow, int aId)
{
    QTreeWidget* tree = aRow->treeWidget();
    // The installer lives with the tree: nothing is shown once it is gone.
    auto* installer = new KsPluginInstaller(mManager, tree);
    connect(installer, &KsPluginInstaller::StatusChanged, tree,
            [tree, aRow](const QString& aText) { SetStatusLabel(tree, aRow, aText); });
    connect(installer, &KsPluginInstaller::DownloadStarted, tree,
            [tree, aRow] { tree->setItemWidget(aRow, sStatusColumn, new QProgressBar); });
    connect(installer, &KsPluginInstaller::Progress, tree, [tree, aRow](qint64 aReceived, qint64 aTotal) {
        // Progress is shown only while a bar is in the column. Progress that arrives before
        // DownloadStarted, or after a label has replaced the bar, is ignored.
        if (auto* bar = qobject_cast<QProgressBar*>(tree->itemWidget(aRow, sStatusColumn))) {
            bar->setMaximum(static_cast<int>(aTotal));
            bar->setValue(static_cast<int>(aReceived));
        }
    });
    connect(installer, &KsPluginInstaller::Failed, tree, [tree, aRow, installer](const QString& aMessage) {
        SetStatusLabel(tree, aRow, aMessage);
        // The installer is deleted through the event loop, because it is still emitting this
        // signal.
        installer->deleteLater();
    });
    connect(installer, &KsPluginInstaller::Succeeded, tree, [tree, aRow, installer] {
        // Success fills the bar. If a label is showing instead, it stays as it is.
        if (auto* bar = qobject_cast<QProgressBar*>(tree->itemWidget(aRow, sStatusColumn))) {
            bar->setValue(bar->maximum());
        }
        installer->deleteLater();
    });
    // Started only after every connection exists, so no early signal is missed.
    installer->Install(aId);
}
