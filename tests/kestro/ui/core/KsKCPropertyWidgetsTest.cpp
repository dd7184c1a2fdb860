#include "ui/core/KsKCProperty.h"

#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsComboBox.h"
#include "ui/widgets/KsDoubleSpinBox.h"
#include "ui/widgets/KsLabel.h"
#include "ui/widgets/KsLineEdit.h"
#include "ui/widgets/KsSpinBox.h"

#include "SettingsIsolation.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsTextProperty.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QWidget>

#include <memory>
#include <stdexcept>

using namespace KestroCore;

namespace {

constexpr uint32_t kEditable = KsProperty::F_EDITABLE;

std::unique_ptr<KsProperty> MakeProperty(int aKind, size_t aCount)
{
    std::unique_ptr<KsProperty> property;
    switch (aKind) {
    case KsProperty::TYPE_BITFIELD: {
        auto* p = new KsBitFieldProperty(1, kEditable, 0x7000, 0, 4, "Bits");
        p->SetCountLocked(aCount);
        for (size_t i = 0; i < aCount; ++i)
            p->ForceValueLocked(i, 1);
        property.reset(p);
        break;
    }
    case KsProperty::TYPE_BOOL: {
        auto* p = new KsBoolProperty(1, kEditable, 0x7001, 0, "Flag");
        p->SetCountLocked(aCount);
        for (size_t i = 0; i < aCount; ++i)
            p->ForceValueLocked(i, true);
        property.reset(p);
        break;
    }
    case KsProperty::TYPE_ENUM: {
        auto* p = new KsEnumProperty(1, kEditable, 0x7002, 0, 4, true, "Mode");
        p->AddEnumPairLocked(0, "Off");
        p->AddEnumPairLocked(1, "On");
        p->SetCountLocked(aCount);
        for (size_t i = 0; i < aCount; ++i)
            p->ForceValueLocked(i, 1);
        property.reset(p);
        break;
    }
    case KsProperty::TYPE_FLOAT: {
        auto* p = new KsFloatProperty(1, kEditable, 0x7003, 0, 4, 0, 2, "Gain");
        p->SetCountLocked(aCount);
        for (size_t i = 0; i < aCount; ++i)
            p->ForceValueLocked(i, 1.5f + float(i));
        property.reset(p);
        break;
    }
    case KsProperty::TYPE_INTEGER: {
        auto* p = new KsIntegerProperty(1, kEditable, 0x7004, 0, 4, "Count", false);
        p->SetCountLocked(aCount);
        for (size_t i = 0; i < aCount; ++i)
            p->ForceValueLocked(i, int64_t(10 + i));
        property.reset(p);
        break;
    }
    case KsProperty::TYPE_TEXT: {
        auto* p = new KsTextProperty(1, kEditable, 0x7005, 0, 16, KsTextProperty::ENCODING_ASCII, "Label");
        p->SetCountLocked(aCount);
        for (size_t i = 0; i < aCount; ++i)
            p->ForceValueLocked(i, std::string("text"));
        property.reset(p);
        break;
    }
    default:
        property.reset(new KsBufferProperty(1, kEditable, 0x7006, 0, 2, "Buffer"));
        break;
    }
    return property;
}

} // namespace

class KsKCPropertyWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { mSettings = std::make_unique<KestroTest::SettingsIsolation>(); }
    void CreateWidgetByKind_data();
    void CreateWidgetByKind();
    void UnhandledKinds_data();
    void UnhandledKinds();
    void ReadOnlyWrapperRefused();
    void IndexerGoesWithTheEditor();
    void CreateDisplayWidget_data();
    void CreateDisplayWidget();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
};

void KsKCPropertyWidgetsTest::CreateWidgetByKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("editorClass");
    QTest::addColumn<bool>("hasLabel");
    QTest::addColumn<int>("editorColumn");

    QTest::newRow("bool") << int(KsProperty::TYPE_BOOL) << QByteArray("KsCheckBox") << false << 0;
    QTest::newRow("enum") << int(KsProperty::TYPE_ENUM) << QByteArray("KsComboBox") << true << 1;
    QTest::newRow("float") << int(KsProperty::TYPE_FLOAT) << QByteArray("KsDoubleSpinBox") << true << 1;
    QTest::newRow("integer") << int(KsProperty::TYPE_INTEGER) << QByteArray("KsSpinBox") << true << 1;
    QTest::newRow("text") << int(KsProperty::TYPE_TEXT) << QByteArray("KsLineEdit") << true << 1;
}

void KsKCPropertyWidgetsTest::CreateWidgetByKind()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, editorClass);
    QFETCH(bool, hasLabel);
    QFETCH(int, editorColumn);

    auto property = MakeProperty(kind, 2);
    KsKCProperty wrapper(property.get());
    wrapper.SetDisplayName(QStringLiteral("Setting"));
    QWidget host;
    auto* layout = new QGridLayout(&host);
    layout->addWidget(new QLabel(QStringLiteral("header")), 0, 0);

    for (bool withIndexer : {false, true}) {
        const int row = layout->rowCount();
        auto [editor, label] = wrapper.CreateWidget(layout, withIndexer, nullptr);
        QVERIFY(editor != nullptr);
        QCOMPARE(QByteArray(editor->metaObject()->className()), editorClass);
        QCOMPARE(label != nullptr, hasLabel);
        QCOMPARE(layout->rowCount(), row + 1);
        QCOMPARE(layout->itemAtPosition(row, editorColumn)->widget(), editor);
        if (label != nullptr) {
            QCOMPARE(label->text(), QStringLiteral("Setting"));
            QCOMPARE(layout->itemAtPosition(row, editorColumn - 1)->widget(), static_cast<QWidget*>(label));
        }
    }
}

void KsKCPropertyWidgetsTest::UnhandledKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("buffer") << int(KsProperty::TYPE_BUFFER);
}

void KsKCPropertyWidgetsTest::UnhandledKinds()
{
    QFETCH(int, kind);
    auto property = MakeProperty(kind, 1);
    KsKCProperty wrapper(property.get());
    QWidget host;
    auto* layout = new QGridLayout(&host);
    try {
        wrapper.CreateWidget(layout, false, nullptr);
        QFAIL("no exception");
    } catch (const std::logic_error& e) {
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("Property type not handled"));
    }
    QCOMPARE(layout->count(), 0);
}

void KsKCPropertyWidgetsTest::ReadOnlyWrapperRefused()
{
    auto property = MakeProperty(KsProperty::TYPE_INTEGER, 1);
    KsKCProperty wrapper(static_cast<const KsProperty*>(property.get()));
    QWidget host;
    auto* layout = new QGridLayout(&host);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, wrapper.CreateWidget(layout, false, nullptr));
    QCOMPARE(layout->count(), 0);
}

void KsKCPropertyWidgetsTest::IndexerGoesWithTheEditor()
{
    auto property = MakeProperty(KsProperty::TYPE_INTEGER, 3);
    KsKCProperty wrapper(property.get());
    QWidget host;
    auto* layout = new QGridLayout(&host);
    auto [editor, label] = wrapper.CreateWidget(layout, true, nullptr);
    auto* spin = qobject_cast<KsSpinBox*>(editor);
    QVERIFY(spin != nullptr);
    QCOMPARE(spin->value(), 10);
    // ASan reports the chooser if it outlives the editor.
    delete editor;
    delete label;
}

void KsKCPropertyWidgetsTest::CreateDisplayWidget_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("first element") << false << QStringList{"Left"} << QStringList{"10"};
    QTest::newRow("all elements") << true << QStringList{"Left", "Right", "Count"}
                                  << QStringList{"10", "11", "12"};
}

void KsKCPropertyWidgetsTest::CreateDisplayWidget()
{
    QFETCH(bool, all);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    auto property = MakeProperty(KsProperty::TYPE_INTEGER, 3);
    KsKCProperty wrapper(property.get());
    wrapper.SetDisplayName(QStringLiteral("Count"));
    wrapper.SetDisplayIndexedDisplayName({QStringLiteral("Left"), QStringLiteral("Right")});
    wrapper.SetDisplayFormat(QStringLiteral("%n %v"));
    QWidget host;
    auto* layout = new QGridLayout(&host);
    const int base = layout->rowCount();
    const auto rows = wrapper.CreateDisplayWidget(layout, all);
    QCOMPARE(int(rows.size()), int(names.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].first->text(), names[int(i)]);
        QVERIFY(qobject_cast<KsLabel*>(rows[i].second) != nullptr);
        QVERIFY2(rows[i].second->text().contains(values[int(i)]), qPrintable(rows[i].second->text()));
        QCOMPARE(layout->itemAtPosition(base + int(i), 0)->widget(), static_cast<QWidget*>(rows[i].first));
        QCOMPARE(layout->itemAtPosition(base + int(i), 1)->widget(), static_cast<QWidget*>(rows[i].second));
    }
}

QTEST_MAIN(KsKCPropertyWidgetsTest)
#include "KsKCPropertyWidgetsTest.moc"
