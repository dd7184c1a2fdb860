#pragma once

#include "core/TavrixGlobal.h"

#include <QDialog>

#include <memory>
#include <unordered_map>

class QStackedLayout;
class QTreeWidget;
class QTreeWidgetItem;
class TxPreferenceSignaler;

// The settings pages of every component in one window: a category tree, the
// selected page, Ok and Cancel. The dialog knows no page itself; building it
// emits TxPreferenceSignaler::Open and the listeners add their pages.
// Derives from QDialog directly: it does not count as an open TxDialog.
class TAVRIX_EXPORT TxPreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    // Creates the process-wide signaler (replacing an earlier one with all its
    // connections). Called once at start-up.
    static void Initialize();
    // Null before Initialize.
    static TxPreferenceSignaler* Signaler();

    explicit TxPreferencesDialog(QWidget* aParent = nullptr);
    ~TxPreferencesDialog() override;

    // A page under a category (empty: "General"), as a child item named by the
    // title when the title is not empty.
    void AddPage(const QString& aCategory, const QString& aTitle, QWidget* aPage);
    // A page under a ":"-separated path of at least two items.
    void AddPage(const QString& aPath, QWidget* aPage);

signals:
    // false before the dialog is accepted with Ok, true before Cancel rejects it.
    void Closed(bool aCancel);

private slots:
    void TWCategoriesCurrentItemChanged(QTreeWidgetItem* aCurrent, QTreeWidgetItem* aPrevious);
    void ButtonBoxAccepted();
    void ButtonBoxRejected();

private:
    QStackedLayout* mPages = nullptr;
    QTreeWidget* mCategories = nullptr;
    std::unordered_map<QTreeWidgetItem*, int> mItemPages;

    static std::unique_ptr<TxPreferenceSignaler> sSignaler;
};
