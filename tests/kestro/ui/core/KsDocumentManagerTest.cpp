/*
 * Tests KsDocumentManager's static document registry and its user guide lookup. File URLs are
 * redirected to OpenedUrls, so each document the manager opens is recorded instead of being shown
 * in a viewer. ModalAnswerer answers the message boxes and chooser dialogs that the manager
 * raises. The registry is static and only grows, so SingleDocument, FileRegisteredForMoreTypes and
 * SeveralDocumentsAsk rely on each other's registrations and must keep their declaration order.
 */
#include "ui/core/KsDocumentManager.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QDesktopServices>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <QWidget>

// Catches the documents the manager opens instead of starting a viewer.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> mUrls;

public slots:
    void Open(const QUrl& aUrl) { mUrls << aUrl; }
};

class KsDocumentManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void SingleDocument();
    void FileRegisteredForMoreTypes();
    void SeveralDocumentsAsk();

private:
    KestroTest::SettingsIsolation mSettings;
    OpenedUrls mOpened;
    QWidget mParent;
};

void KsDocumentManagerTest::initTestCase()
{
    // The slot is named as a string, "Open", so renaming OpenedUrls::Open breaks this silently.
    // The handler stays in place for every test until cleanupTestCase removes it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &mOpened, "Open");
    // SeveralDocumentsAsk expects the chooser dialog to carry this title.
    mParent.setWindowTitle(QStringLiteral("Host"));
}

void KsDocumentManagerTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void KsDocumentManagerTest::init()
{
    // mOpened lives for the whole run, so each test starts from an empty list of opened URLs.
    mOpened.mUrls.clear();
}

// The registry only grows, so the cases build on each other.
void KsDocumentManagerTest::SingleDocument()
{
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // Nothing is registered for sensor 5 yet, so the manager reports this with a message box
    // instead of opening a file.
    KsDocumentManager::ShowUserGuide(5, &mParent);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals()[0].mText, QStringLiteral("No user's guide available for this sensor."));

    KsDocumentManager::RegisterDocument(5, QStringLiteral("/docs/five.pdf"), QStringLiteral("Five"));
    QCOMPARE(KsDocumentManager::DocumentCount(), size_t(1));
    KsDocumentManager::ShowUserGuide(5, &mParent);
    // Sensor 0 matches every guide. With one document registered, it opens directly, with no
    // chooser.
    KsDocumentManager::ShowUserGuide(0, &mParent); // no sensor: every guide fits
    QCOMPARE(mOpened.mUrls, QList<QUrl>({QUrl::fromLocalFile("/docs/five.pdf"), QUrl::fromLocalFile("/docs/five.pdf")}));

    answerer.AnswerMessageBox(QMessageBox::Ok);
    KsDocumentManager::ShowUserGuide(9, &mParent);
    QCOMPARE(answerer.SeenModals().size(), 2);
    // DocumentCount is one past the last index. The test expects no new URL and no modal for it.
    KsDocumentManager::ShowDocument(KsDocumentManager::DocumentCount());
    QCOMPARE(mOpened.mUrls.size(), 2);
    QCOMPARE(answerer.Unexpected(), 0);
}

void KsDocumentManagerTest::FileRegisteredForMoreTypes()
{
    // Three device types per file; the fourth is dropped, the first title stays.
    for (uint16_t type : {6, 7, 8}) {
        // The path is already registered for type 5, so types 6 and 7 raise its count of types to
        // three. Type 8 would be the fourth and is dropped. The count stays at one document and
        // the title "Five" is kept.
        KsDocumentManager::RegisterDocument(type, QStringLiteral("/docs/five.pdf"), QStringLiteral("Other"));
    }
    QCOMPARE(KsDocumentManager::DocumentCount(), size_t(1));
    KsDocumentManager::ShowUserGuide(7, &mParent);
    QCOMPARE(mOpened.mUrls.size(), 1);

    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // Type 8 was dropped, so no guide matches it and a message box appears instead.
    KsDocumentManager::ShowUserGuide(8, &mParent);
    QCOMPARE(mOpened.mUrls.size(), 1);
    QCOMPARE(answerer.SeenModals().size(), 1);
}

void KsDocumentManagerTest::SeveralDocumentsAsk()
{
    // Type 5 now has two documents, so ShowUserGuide asks the operator to choose instead of
    // opening one.
    KsDocumentManager::RegisterDocument(5, QStringLiteral("/docs/second.pdf"), QStringLiteral("Second"));
    KestroTest::ModalAnswerer answerer;

    // Cancelled: nothing opens, nothing is reported.
    answerer.AnswerDialog(QDialogButtonBox::Cancel);
    KsDocumentManager::ShowUserGuide(5, &mParent);
    QVERIFY(mOpened.mUrls.isEmpty());
    QCOMPARE(answerer.SeenModals().size(), 1);
    // The dialog takes its title from the parent widget passed to ShowUserGuide.
    QCOMPARE(answerer.SeenModals()[0].mTitle, QStringLiteral("Host"));

    // The first is checked; the operator picks the second.
    answerer.Answer([](QWidget* aModal) {
        // The radio buttons follow the order of registration. "Five" comes first and starts
        // checked, and "Second" comes next.
        const auto buttons = aModal->findChildren<QRadioButton*>();
        QCOMPARE(buttons.size(), 2);
        QVERIFY(buttons[0]->isChecked());
        QCOMPARE(buttons[1]->text(), QStringLiteral("Second"));
        buttons[1]->setChecked(true);
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    KsDocumentManager::ShowUserGuide(5, &mParent);
    QCOMPARE(mOpened.mUrls, QList<QUrl>({QUrl::fromLocalFile("/docs/second.pdf")}));
    QCOMPARE(answerer.Unexpected(), 0);
}

QTEST_MAIN(KsDocumentManagerTest)
#include "KsDocumentManagerTest.moc"
