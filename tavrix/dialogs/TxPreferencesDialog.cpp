/*
 * A static signaler created by Initialize tells every component that a preferences dialog is being
 * built. The constructor lays out a category tree beside a stacked layout of pages, emits Open so
 * that listeners call AddPage, and then selects the first category. AddPage adds the page to the
 * stack and maps tree items to its index, and a change of the current item shows the page mapped
 * to that item. Ok and Cancel emit Closed before closing the dialog.
 */
#include "dialogs/TxPreferencesDialog.h"

#include "dialogs/TxPreferenceSignaler.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

std::unique_ptr<TxPreferenceSignaler> TxPreferencesDialog::sSignaler;

void TxPreferencesDialog::Initialize()
{
    // Replacing the pointer destroys the earlier signaler, and Qt drops that object's connections
    // with it.
    sSignaler = std::make_unique<TxPreferenceSignaler>();
}

TxPreferenceSignaler* TxPreferencesDialog::Signaler()
{
    return sSignaler.get();
}

TxPreferencesDialog::TxPreferencesDialog(QWidget* aParent)
    : QDialog(aParent)
{
    setWindowTitle(tr("Preferences"));

    mCategories = new QTreeWidget(this);
    mCategories->setColumnCount(1);
    mCategories->setHeaderHidden(true);
    mPages = new QStackedLayout;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* content = new QHBoxLayout;
    content->addWidget(mCategories);
    content->addLayout(mPages);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(content);
    layout->addWidget(buttons);

    connect(mCategories, &QTreeWidget::currentItemChanged, this, &TxPreferencesDialog::TWCategoriesCurrentItemChanged);
    connect(buttons, &QDialogButtonBox::accepted, this, &TxPreferencesDialog::ButtonBoxAccepted);
    connect(buttons, &QDialogButtonBox::rejected, this, &TxPreferencesDialog::ButtonBoxRejected);

    if (sSignaler) {
        // Listeners run synchronously inside the constructor, so every page is added before the
        // first item is selected below.
        emit sSignaler->Open(this);
    }
    // Selecting the item triggers TWCategoriesCurrentItemChanged, which shows that category's
    // page.
    if (mCategories->topLevelItemCount() > 0) {
        mCategories->setCurrentItem(mCategories->topLevelItem(0));
    }
}

TxPreferencesDialog::~TxPreferencesDialog() = default;

void TxPreferencesDialog::AddPage(const QString& aCategory, const QString& aTitle, QWidget* aPage)
{
    const QString category = aCategory.isEmpty() ? tr("General") : aCategory;
    QTreeWidgetItem* categoryItem = nullptr;
    for (int i = 0; i < mCategories->topLevelItemCount(); ++i) {
        if (mCategories->topLevelItem(i)->text(0) == category) {
            categoryItem = mCategories->topLevelItem(i);
            break;
        }
    }

    // The page always gets a new stack index, even when its category already exists.
    const int index = mPages->addWidget(aPage);
    if (!categoryItem) {
        categoryItem = new QTreeWidgetItem(mCategories, QStringList(category));
        // A new category item shows the first page added under it; later pages under the same
        // category do not change that.
        mItemPages[categoryItem] = index;
    }
    QTreeWidgetItem* item = categoryItem;
    if (!aTitle.isEmpty()) {
        // With an empty title, the category item itself is remapped to this page by the line
        // below.
        item = new QTreeWidgetItem(categoryItem, QStringList(aTitle));
    }
    mItemPages[item] = index;
}

void TxPreferencesDialog::AddPage(const QString& aPath, QWidget* aPage)
{
    // For example, "Sensors:Camera" gives two parts; "Sensors" alone gives one part and returns
    // without adding the page.
    const QStringList parts = aPath.split(QLatin1Char(':'));
    if (parts.size() < 2) {
        return;
    }
    const int index = mPages->addWidget(aPage);

    QTreeWidgetItem* current = nullptr;
    for (const QString& part : parts) {
        QTreeWidgetItem* found = nullptr;
        const int count = current ? current->childCount() : mCategories->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* candidate = current ? current->child(i) : mCategories->topLevelItem(i);
            if (candidate->text(0) == part) {
                found = candidate;
            }
        }
        if (!found) {
            found = current ? new QTreeWidgetItem(current, QStringList(part))
                            : new QTreeWidgetItem(mCategories, QStringList(part));
            // Only newly created items map to this page, intermediate ones included; items that
            // already exist keep the page they had.
            mItemPages[found] = index;
        }
        current = found;
    }
}

void TxPreferencesDialog::TWCategoriesCurrentItemChanged(QTreeWidgetItem* aCurrent, QTreeWidgetItem* aPrevious)
{
    Q_UNUSED(aPrevious);
    // An item without a page of its own (also none at all) shows the first page.
    const auto [it, inserted] = mItemPages.try_emplace(aCurrent, 0);
    Q_UNUSED(inserted);
    mPages->setCurrentIndex(it->second);
}

void TxPreferencesDialog::ButtonBoxAccepted()
{
    // Listeners receive Closed while the dialog is still open, before accept ends exec.
    emit Closed(false);
    accept();
}

void TxPreferencesDialog::ButtonBoxRejected()
{
    emit Closed(true);
    reject();
}
