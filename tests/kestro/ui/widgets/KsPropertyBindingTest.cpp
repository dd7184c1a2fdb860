// The binding rules shared by every property-bound widget: refusals, the
// two-way step, refreshes that never write, and the meta-object surface.
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsUnits.h"
#include "ui/widgets/KsBitEditor.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsComboBox.h"
#include "ui/widgets/KsDoubleSpinBox.h"
#include "ui/widgets/KsGroupBox.h"
#include "ui/widgets/KsLabel.h"
#include "ui/widgets/KsLineEdit.h"
#include "ui/widgets/KsRadioButton.h"
#include "ui/widgets/KsRadioGroup.h"
#include "ui/widgets/KsSpinBox.h"

#include "errorlog/TxErrorLogForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"
#include "ThrownText.h"

#include <QComboBox>
#include <QLocale>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using KestroCore::KsProperty;
using KestroTest::TestProperties;
using KestroTest::ThrownText;

namespace {

// A property of the named kind with two elements.
std::unique_ptr<KsProperty> MakeProperty(const QString& aKind, uint32_t aId, uint32_t aFeatures)
{
    // Every kind makes two elements. Any name not matched below, "text" included, gives a text
    // property.
    if (aKind == QLatin1String("bool")) {
        return TestProperties::Bool(aId, aFeatures, {false, true});
    }
    if (aKind == QLatin1String("bits")) {
        // Element 0 is 0x1, which shows as "1" in the expected strings of later tests.
        return TestProperties::Bits(aId, aFeatures, 4, {0x1, 0x2});
    }
    if (aKind == QLatin1String("enum")) {
        // Element 0 holds 1 ("On") and element 1 holds 0 ("Off"), so choosing row 0 later is a
        // real change.
        return TestProperties::Enum(aId, aFeatures, {{0, "Off"}, {1, "On"}}, {1, 0});
    }
    if (aKind == QLatin1String("float")) {
        return TestProperties::Float(aId, aFeatures, 2, {1.5f, 2.5f});
    }
    if (aKind == QLatin1String("int")) {
        return TestProperties::Integer(aId, aFeatures, 4, true, {7, 8});
    }
    // The text helper is built with one element, and the count is then raised so text has two
    // elements like the other kinds.
    auto text = TestProperties::Text(aId, aFeatures, 16, "abc");
    text->SetCountLocked(2);
    return text;
}

// One way to bind each widget; aExtra is the filter of a combo box.
struct Binder
{
    // Used both as the row name in test data and as the source of the kind chosen by
    // ReadOnlyWrapperRefusedByEditors.
    QString mName;
    std::function<QWidget*()> mCreate;
    // Arguments: widget, wrapper, element index, and an optional filter wrapper that only the
    // combo box uses.
    std::function<void(QWidget*, KsKCProperty*, uint64_t, KsKCProperty*)> mBind;
};

const QList<Binder>& Binders()
{
    // Built once on first call; each entry creates a fresh widget and binds it one way.
    static const QList<Binder> binders {
        {"KsCheckBox bool", [] { return new KsCheckBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsCheckBox*>(w)->SetBoolProperty(p, i, false);
         }},
        {"KsCheckBox bit", [] { return new KsCheckBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsCheckBox*>(w)->SetBitFieldProperty(p, i, 1);
         }},
        {"KsGroupBox bool", [] { return new KsGroupBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsGroupBox*>(w)->SetProperty(p, i);
         }},
        {"KsGroupBox bit", [] { return new KsGroupBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsGroupBox*>(w)->SetProperty(p, i, 1);
         }},
        {"KsBitEditor", [] { return new KsBitEditor(); },
         [](QWidget* w, KsKCProperty* p, uint64_t, KsKCProperty*) { static_cast<KsBitEditor*>(w)->SetProperty(p); }},
        {"KsRadioButton", [] { return new KsRadioButton(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsRadioButton*>(w)->SetProperty(p, i, 0x3, 0x2);
         }},
        {"KsComboBox", [] { return new KsComboBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty* f) {
             static_cast<KsComboBox*>(w)->SetProperty(p, i, f);
         }},
        {"KsRadioGroup", [] { return new KsRadioGroup(true); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsRadioGroup*>(w)->SetProperty(p, i);
         }},
        {"KsSpinBox", [] { return new KsSpinBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) { static_cast<KsSpinBox*>(w)->SetProperty(p, i); }},
        {"KsDoubleSpinBox", [] { return new KsDoubleSpinBox(); },
         [](QWidget* w, KsKCProperty* p, uint64_t i, KsKCProperty*) {
             static_cast<KsDoubleSpinBox*>(w)->SetProperty(p, i);
         }},
        {"KsLineEdit", [] { return new KsLineEdit(); },
         [](QWidget* w, KsKCProperty* p, uint64_t, KsKCProperty*) { static_cast<KsLineEdit*>(w)->SetProperty(p); }},
    };
    return binders;
}

// An unknown name ends the whole run through qFatal, so a misspelt row name cannot pass silently.
const Binder& BinderNamed(const QString& aName)
{
    for (const Binder& binder : Binders()) {
        if (binder.mName == aName) {
            return binder;
        }
    }
    qFatal("no binder %s", qPrintable(aName));
}

// Everything an operator could see of a widget.
QString State(QWidget* aWidget)
{
    // Fields are joined with "|". One widget can match several casts and then adds each part. For
    // example, an unbound KsLineEdit gives "0||32767": disabled, no text, Qt's default maximum
    // length. Tests compare it before and after to prove a widget was not touched.
    QStringList parts {QString::number(aWidget->isEnabled())};
    if (auto* button = qobject_cast<QAbstractButton*>(aWidget)) {
        parts << button->text() << QString::number(button->isChecked());
    }
    if (auto* group = qobject_cast<QGroupBox*>(aWidget)) {
        parts << group->title() << QString::number(group->isCheckable()) << QString::number(group->isChecked())
              << QString::number(group->findChildren<QRadioButton*>().size());
    }
    if (auto* combo = qobject_cast<QComboBox*>(aWidget)) {
        parts << QString::number(combo->count()) << combo->currentText();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(aWidget)) {
        parts << spin->text();
    }
    if (auto* line = qobject_cast<QLineEdit*>(aWidget)) {
        parts << line->text() << QString::number(line->maxLength());
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

// Checks the rules that every property-bound widget type must share, driving the widgets through
// the Binder table.
class KsPropertyBindingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void Refusals_data();
    void Refusals();
    void ReadOnlyWrapperRefusedByEditors();
    void NullWrapperIgnored();
    void OperatorEditWritesUnderTheLock();
    void ChangeFromAnotherThreadShowsAfterQueuedRefresh();
    void NonEditablePropertyFollowsWithoutWriting();
    void SensorWritesWhileTheWidgetsRefresh();
    void MetaObjectSurface();

private:
    // Kept for the fixture's whole life, like the one in the line edit tests.
    KestroTest::SettingsIsolation mSettings;
};

void KsPropertyBindingTest::initTestCase()
{
    // Registered by name with Qt's meta-type system, which queued signal arguments of this type
    // require.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    TxErrorLogForm::Init();
    KsUnits::Initialize();
}

void KsPropertyBindingTest::init()
{
    // The C locale keeps texts such as "1.50" and "9.75" stable for the string comparisons.
    QLocale::setDefault(QLocale::c());
}

// Each row binds a widget to the wrong kind of property, to a filter of the wrong kind, or to
// index 2 of a two-element property, and gives the logic_error text expected.
void KsPropertyBindingTest::Refusals_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<QString>("filterKind");
    QTest::addColumn<QString>("expected");

    const QString none;
    // The id 0x610008 used in Refusals appears in hex in every message.
    QTest::newRow("check box bool on bit field") << "KsCheckBox bool" << "bits" << quint64(0) << none
                                                 << "Property 0x610008 is not a boolean";
    QTest::newRow("check box bit on bool") << "KsCheckBox bit" << "bool" << quint64(0) << none
                                           << "Property 0x610008 is not a bitfield";
    QTest::newRow("group box bool on enum") << "KsGroupBox bool" << "enum" << quint64(0) << none
                                            << "Property 0x610008 is not a boolean";
    QTest::newRow("group box bit on integer") << "KsGroupBox bit" << "int" << quint64(0) << none
                                              << "Property 0x610008 is not a bitfield";
    QTest::newRow("bit editor on bool") << "KsBitEditor" << "bool" << quint64(0) << none
                                        << "Property 0x610008 is not a bitfield";
    QTest::newRow("radio button on bool") << "KsRadioButton" << "bool" << quint64(0) << none
                                          << "Property 0x610008 is not a bitfield";
    QTest::newRow("combo box on float") << "KsComboBox" << "float" << quint64(0) << none
                                        << "Property 0x610008 is not an enum";
    QTest::newRow("radio group on text") << "KsRadioGroup" << "text" << quint64(0) << none
                                         << "Property 0x610008 is not an enum";
    QTest::newRow("double spin box on integer") << "KsDoubleSpinBox" << "int" << quint64(0) << none
                                                << "Property 0x610008 is not a float";
    QTest::newRow("spin box on float") << "KsSpinBox" << "float" << quint64(0) << none
                                       << "Property 0x610008 is not an integer";
    QTest::newRow("line edit on bool") << "KsLineEdit" << "bool" << quint64(0) << none
                                       << "Property 0x610008 is not a text";
    QTest::newRow("combo box filter not a bit field") << "KsComboBox" << "enum" << quint64(0) << "int"
                                                      << "Property 0xabc is not a bitfield";

    // Indices start at 0, so index 2 of a two-element property is one past the end.
    const QString missing = QStringLiteral("Index 2 of property 0x610008 does not exist");
    QTest::newRow("check box bool index 2 of 2") << "KsCheckBox bool" << "bool" << quint64(2) << none << missing;
    QTest::newRow("check box bit index 2 of 2") << "KsCheckBox bit" << "bits" << quint64(2) << none << missing;
    QTest::newRow("group box index 2 of 2") << "KsGroupBox bool" << "bool" << quint64(2) << none << missing;
    QTest::newRow("combo box index 2 of 2") << "KsComboBox" << "enum" << quint64(2) << none << missing;
    QTest::newRow("radio group index 2 of 2") << "KsRadioGroup" << "enum" << quint64(2) << none << missing;
    QTest::newRow("spin box index 2 of 2") << "KsSpinBox" << "int" << quint64(2) << none << missing;
    QTest::newRow("double spin box index 2 of 2") << "KsDoubleSpinBox" << "float" << quint64(2) << none << missing;
    // The radio button checks the element before the kind.
    QTest::newRow("radio button index before kind") << "KsRadioButton" << "bool" << quint64(2) << none << missing;
}

void KsPropertyBindingTest::Refusals()
{
    QFETCH(QString, widget);
    QFETCH(QString, kind);
    QFETCH(quint64, index);
    QFETCH(QString, filterKind);
    QFETCH(QString, expected);

    // The property is editable, so the only cause of refusal is the kind or the index.
    auto property = MakeProperty(kind, 0x610008, TestProperties::Editable);
    KsKCProperty wrapper(property.get());
    wrapper.SetDisplayName(QStringLiteral("Name"));
    std::unique_ptr<KsProperty> filterProperty;
    std::unique_ptr<KsKCProperty> filter;
    if (!filterKind.isEmpty()) {
        filterProperty = MakeProperty(filterKind, 0xabc, TestProperties::Editable);
        filter = std::make_unique<KsKCProperty>(filterProperty.get());
    }

    const Binder& binder = BinderNamed(widget);
    std::unique_ptr<QWidget> subject(binder.mCreate());
    const QString before = State(subject.get());
    // ThrownText runs the bind and returns what() of the caught logic_error, so the message is
    // compared exactly.
    QCOMPARE(ThrownText<std::logic_error>([&] { binder.mBind(subject.get(), &wrapper, index, filter.get()); }),
             expected);
    // A refused bind leaves the widget exactly as it was created.
    QCOMPARE(State(subject.get()), before);

    // Not bound: a change of the property reaches nothing.
    const auto lock = property->Lock();
    property->ForceStringValue(0, property->GetStringValue(1));
    QCOMPARE(State(subject.get()), before);
}

// A wrapper made from a const pointer is read-only even though the property itself is editable.
// Every editor refuses it, and only the label accepts it.
void KsPropertyBindingTest::ReadOnlyWrapperRefusedByEditors()
{
    for (const Binder& binder : Binders()) {
        // The order of the checks matters. "KsDoubleSpinBox" also contains "SpinBox", so "Double"
        // is tested first, and "KsCheckBox bit" matches nothing and gets bits.
        const QString kind = binder.mName.contains(QLatin1String("bool"))       ? QStringLiteral("bool")
                             : binder.mName.contains(QLatin1String("Combo"))     ? QStringLiteral("enum")
                             : binder.mName.contains(QLatin1String("RadioGroup")) ? QStringLiteral("enum")
                             : binder.mName.contains(QLatin1String("Double"))    ? QStringLiteral("float")
                             : binder.mName.contains(QLatin1String("SpinBox"))   ? QStringLiteral("int")
                             : binder.mName.contains(QLatin1String("LineEdit"))  ? QStringLiteral("text")
                                                                                 : QStringLiteral("bits");
        auto property = MakeProperty(kind, 0x20, TestProperties::Editable);
        KsKCProperty wrapper(static_cast<const KsProperty*>(property.get()));
        wrapper.SetDisplayName(QStringLiteral("Locked"));
        std::unique_ptr<QWidget> subject(binder.mCreate());
        const QString before = State(subject.get());
        QCOMPARE(ThrownText<std::logic_error>([&] { binder.mBind(subject.get(), &wrapper, 0, nullptr); }),
                 QStringLiteral("Property Locked (32) is not modifiable"));
        QCOMPARE(State(subject.get()), before);
    }

    // The value label only reads.
    auto property = TestProperties::Float(0x20, TestProperties::ReadOnly, 2, {1.5f});
    KsKCProperty wrapper(static_cast<const KsProperty*>(property.get()));
    wrapper.SetDisplayName(QStringLiteral("Locked"));
    KsLabel label;
    label.SetProperty(&wrapper);
    QCOMPARE(label.text(), QStringLiteral("Locked 1.50"));
    property->ForceValueLocked(0, 4.0f);
    QCOMPARE(label.text(), QStringLiteral("Locked 4.00"));
}

// A null wrapper is accepted without any exception and changes nothing, for every editor and for
// both label setters.
void KsPropertyBindingTest::NullWrapperIgnored()
{
    for (const Binder& binder : Binders()) {
        std::unique_ptr<QWidget> subject(binder.mCreate());
        const QString before = State(subject.get());
        QCOMPARE(ThrownText<std::exception>([&] { binder.mBind(subject.get(), nullptr, 0, nullptr); }),
                 QStringLiteral("<nothing thrown>"));
        QCOMPARE(State(subject.get()), before);
    }
    KsLabel label;
    // Preset text proves the null calls do not clear the label.
    label.setText(QStringLiteral("kept"));
    label.SetProperty(nullptr);
    label.SetPropertyValueOnly(nullptr, 0);
    QCOMPARE(label.text(), QStringLiteral("kept"));
}

// Each operator edit is written under the property's mutex: a second thread
// asked at the moment of the write cannot take it.
void KsPropertyBindingTest::OperatorEditWritesUnderTheLock()
{
    // One operator action per widget, with the text element 0 should hold afterwards.
    struct Edit
    {
        QString mWidget;
        QString mKind;
        std::function<void(QWidget*)> mOperator;
        QString mExpected; // element 0 as text afterwards
    };
    const QList<Edit> edits {
        {"KsCheckBox bool", "bool", [](QWidget* w) { static_cast<QCheckBox*>(w)->click(); }, "true"},
        {"KsCheckBox bit", "bits", [](QWidget* w) { static_cast<QCheckBox*>(w)->click(); }, "11"},
        {"KsGroupBox bool", "bool", [](QWidget* w) { static_cast<QGroupBox*>(w)->setChecked(true); }, "true"},
        {"KsGroupBox bit", "bits", [](QWidget* w) { static_cast<QGroupBox*>(w)->setChecked(true); }, "11"},
        {"KsBitEditor", "bits", [](QWidget* w) { static_cast<QCheckBox*>(w)->click(); }, "0"},
        {"KsRadioButton", "bits", [](QWidget* w) { static_cast<QRadioButton*>(w)->click(); }, "10"},
        {"KsComboBox", "enum", [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(0); }, "Off"},
        {"KsRadioGroup", "enum",
         [](QWidget* w) { static_cast<KsRadioGroup*>(w)->Buttons().at(0)->click(); }, "Off"},
        {"KsSpinBox", "int", [](QWidget* w) { static_cast<QSpinBox*>(w)->setValue(42); }, "42"},
        {"KsDoubleSpinBox", "float", [](QWidget* w) { static_cast<QDoubleSpinBox*>(w)->setValue(3.25); }, "3.25"},
        {"KsLineEdit", "text", [](QWidget* w) { static_cast<QLineEdit*>(w)->setText(QStringLiteral("xyz")); },
         "xyz"},
    };

    for (const Edit& edit : edits) {
        auto property = MakeProperty(edit.mKind, 0x30, TestProperties::Editable);
        KsKCProperty wrapper(property.get());
        const Binder& binder = BinderNamed(edit.mWidget);
        std::unique_ptr<QWidget> subject(binder.mCreate());
        binder.mBind(subject.get(), &wrapper, 0, nullptr);
        // The property is editable, so every editor must come out enabled.
        QVERIFY2(subject->isEnabled(), qPrintable(edit.mWidget));

        int writes = 0;
        bool lockedDuringWrite = true;
        QObject context;
        // The slot runs when the write is signalled. A second thread then tries the property's
        // mutex, because a check from the writing thread itself could not show whether the writer
        // holds it.
        connect(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, &context, [&] {
            ++writes;
            auto other = std::async(std::launch::async, [&] {
                const bool taken = property->GetMutex().try_lock();
                if (taken) {
                    property->GetMutex().unlock();
                }
                return taken;
            });
            // get() waits for the other thread. Once any write is seen without the lock held, the
            // flag stays false.
            lockedDuringWrite = lockedDuringWrite && !other.get();
        });

        edit.mOperator(subject.get());
        // At least one write: some widgets may write more than once for a single action.
        QVERIFY2(writes >= 1, qPrintable(edit.mWidget));
        QVERIFY2(lockedDuringWrite, qPrintable(edit.mWidget));
        QCOMPARE(QString::fromStdString(property->GetStringValueLocked(0)), edit.mExpected);
    }
}

// Values changed on another thread reach the widgets only when the GUI thread processes its queued
// events.
void KsPropertyBindingTest::ChangeFromAnotherThreadShowsAfterQueuedRefresh()
{
    auto boolProperty = TestProperties::Bool(0x40, TestProperties::Editable, {false});
    auto intProperty = TestProperties::Integer(0x41, TestProperties::Editable, 4, true, {1});
    auto floatProperty = TestProperties::Float(0x42, TestProperties::Editable, 2, {1.0f});
    auto textProperty = TestProperties::Text(0x43, TestProperties::Editable, 16, "old");
    auto enumProperty = TestProperties::Enum(0x44, TestProperties::Editable, {{0, "Off"}, {1, "On"}}, {0});
    KsKCProperty boolWrapper(boolProperty.get());
    KsKCProperty intWrapper(intProperty.get());
    KsKCProperty floatWrapper(floatProperty.get());
    KsKCProperty textWrapper(textProperty.get());
    KsKCProperty enumWrapper(enumProperty.get());
    // With this format the label shows the bare value, "new", with no name before it.
    textWrapper.SetDisplayFormat(QStringLiteral("%v"));

    KsCheckBox check;
    check.SetBoolProperty(&boolWrapper, 0, false);
    KsSpinBox spin;
    spin.SetProperty(&intWrapper, 0);
    KsDoubleSpinBox doubleSpin;
    doubleSpin.SetProperty(&floatWrapper, 0);
    KsLineEdit line;
    line.SetProperty(&textWrapper);
    KsLabel label;
    label.SetProperty(&textWrapper);
    KsComboBox combo;
    combo.SetProperty(&enumWrapper, 0, nullptr);

    std::thread sensor([&] {
        boolProperty->SetValueLocked(0, true);
        intProperty->SetValueLocked(0, 99);
        floatProperty->SetValueLocked(0, 7.5f);
        textProperty->SetValueLocked(0, std::string("new"));
        enumProperty->SetValueIndexLocked(0, 1);
    });
    // Joined before checking, so every write has finished and only the refresh is still pending.
    sensor.join();

    // Nothing is shown before the GUI thread runs the queued refreshes.
    QVERIFY(!check.isChecked());
    QCOMPARE(spin.value(), 1);
    QCOMPARE(line.text(), QStringLiteral("old"));

    // Runs the refreshes queued by the sensor thread.
    QCoreApplication::processEvents();
    QVERIFY(check.isChecked());
    QCOMPARE(spin.value(), 99);
    QCOMPARE(doubleSpin.value(), 7.5);
    QCOMPARE(line.text(), QStringLiteral("new"));
    QCOMPARE(label.text(), QStringLiteral("new"));
    QCOMPARE(combo.currentText(), QStringLiteral("On"));
}

// A property without the editable feature binds, shows and follows its
// value; following never writes (which the property would refuse).
void KsPropertyBindingTest::NonEditablePropertyFollowsWithoutWriting()
{
    // Catches any message box. None may appear, since a write-back to this property would be
    // refused.
    KestroTest::ModalAnswerer answerer;
    // Baseline count of log messages that mention a property; it must not grow during the cases.
    const int logRows = KestroTest::ErrorLogMessages().filter(QStringLiteral("Property")).size();

    struct Case
    {
        QString mWidget;
        QString mKind;
        std::string mNewValue;
        std::function<QString(QWidget*)> mShown;
        QString mExpected;
    };
    const QList<Case> cases {
        {"KsCheckBox bool", "bool", "true", [](QWidget* w) { return QString::number(static_cast<QCheckBox*>(w)->isChecked()); }, "1"},
        {"KsCheckBox bit", "bits", "10", [](QWidget* w) { return QString::number(static_cast<QCheckBox*>(w)->isChecked()); }, "1"},
        {"KsGroupBox bool", "bool", "true", [](QWidget* w) { return QString::number(static_cast<QGroupBox*>(w)->isChecked()); }, "1"},
        {"KsBitEditor", "bits", "0", [](QWidget* w) { return QString::number(static_cast<QCheckBox*>(w)->isChecked()); }, "0"},
        {"KsRadioButton", "bits", "10", [](QWidget* w) { return QString::number(static_cast<QRadioButton*>(w)->isChecked()); }, "1"},
        {"KsComboBox", "enum", "Off", [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }, "Off"},
        {"KsRadioGroup", "enum", "Off", [](QWidget* w) { return QString::number(static_cast<KsRadioGroup*>(w)->Buttons().at(0)->isChecked()); }, "1"},
        {"KsSpinBox", "int", "-5", [](QWidget* w) { return static_cast<QSpinBox*>(w)->text(); }, "-5"},
        {"KsDoubleSpinBox", "float", "9.75", [](QWidget* w) { return static_cast<QDoubleSpinBox*>(w)->text(); }, "9.75"},
        {"KsLineEdit", "text", "changed", [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }, "changed"},
    };

    for (const Case& item : cases) {
        // Built read-only, so the widget binds disabled and can only follow the value.
        auto property = MakeProperty(item.mKind, 0x50, TestProperties::ReadOnly);
        KsKCProperty wrapper(property.get());
        const Binder& binder = BinderNamed(item.mWidget);
        std::unique_ptr<QWidget> subject(binder.mCreate());
        binder.mBind(subject.get(), &wrapper, 0, nullptr);
        // The radio group stays enabled and disables its buttons instead, so it is checked
        // separately.
        if (auto* group = qobject_cast<KsRadioGroup*>(subject.get())) {
            QVERIFY(group->isEnabled()); // the group stays, its buttons are disabled
            QVERIFY(!group->Buttons().at(0)->isEnabled());
        } else {
            QVERIFY2(!subject->isEnabled(), qPrintable(item.mWidget));
        }

        int changes = 0;
        QObject context;
        connect(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, &context,
                [&] { ++changes; });
        // The sensor's thread changes the value; the refresh arrives queued.
        std::thread sensor([&] { property->ForceStringValueLocked(0, item.mNewValue); });
        sensor.join();
        // Delivers the queued refresh to the widget.
        QCoreApplication::processEvents();
        QCOMPARE(item.mShown(subject.get()), item.mExpected);
        // At most the one signal from the outside change; a write-back by the widget would make it
        // two or more.
        QVERIFY2(changes <= 1, qPrintable(item.mWidget)); // the outside change only, no write-back
    }
    QCOMPARE(answerer.SeenModals().size(), 0);
    QCOMPARE(KestroTest::ErrorLogMessages().filter(QStringLiteral("Property")).size(), logRows);
}

// A sensor thread keeps writing while the GUI thread refreshes: every read
// and write holds the property's lock, the last value is shown, and nothing
// is written back.
void KsPropertyBindingTest::SensorWritesWhileTheWidgetsRefresh()
{
    // The sensor thread writes 2000 times while the GUI thread keeps refreshing. The final state
    // must be the last value written, and nothing may be written back.
    auto counter = TestProperties::Integer(0x60, TestProperties::Editable, 4, true, {0});
    auto level = TestProperties::Float(0x61, TestProperties::Editable, 1, {0.0f});
    KsKCProperty counterWrapper(counter.get());
    KsKCProperty levelWrapper(level.get());
    KsSpinBox spin;
    spin.SetProperty(&counterWrapper, 0);
    KsDoubleSpinBox doubleSpin;
    doubleSpin.SetProperty(&levelWrapper, 0);
    KsLabel label;
    // A label with one decimal, so the last level, 2000 / 10, shows as "200.0".
    label.SetPropertyValueOnly(&levelWrapper, 0);

    constexpr int Writes = 2000;
    std::atomic<bool> done {false};
    std::thread sensor([&] {
        for (int i = 1; i <= Writes; ++i) {
            counter->SetValueLocked(0, i);
            level->SetValueLocked(0, static_cast<float>(i) / 10.0f);
        }
        done = true;
    });
    // Events are processed while the sensor runs, so refreshes and writes overlap.
    while (!done) {
        QCoreApplication::processEvents();
    }
    sensor.join();
    // Delivers refreshes queued after the last turn of the loop.
    QCoreApplication::processEvents();
    QCOMPARE(spin.value(), Writes);
    QCOMPARE(doubleSpin.value(), 200.0);
    QCOMPARE(label.text(), QStringLiteral("200.0"));
    // Still 2000 after all refreshes: no widget wrote an older value back.
    QCOMPARE(counter->ValueLocked(0), static_cast<int64_t>(Writes));
}

// Each widget keeps its Q_OBJECT identity for qobject_cast and tr(), and exposes the slots that
// string-based connections name.
void KsPropertyBindingTest::MetaObjectSurface()
{
    const std::unique_ptr<QObject> objects[] = {
        std::make_unique<KsCheckBox>(), std::make_unique<KsGroupBox>(),    std::make_unique<KsBitEditor>(),
        std::make_unique<KsRadioButton>(), std::make_unique<KsComboBox>(), std::make_unique<KsRadioGroup>(false),
        std::make_unique<KsSpinBox>(),   std::make_unique<KsDoubleSpinBox>(), std::make_unique<KsLineEdit>(),
        std::make_unique<KsLabel>()};
    QVERIFY(qobject_cast<KsCheckBox*>(objects[0].get()));
    QVERIFY(qobject_cast<KsGroupBox*>(objects[1].get()));
    QVERIFY(qobject_cast<KsBitEditor*>(objects[2].get()));
    QVERIFY(qobject_cast<KsRadioButton*>(objects[3].get()));
    QVERIFY(qobject_cast<KsComboBox*>(objects[4].get()));
    QVERIFY(qobject_cast<KsRadioGroup*>(objects[5].get()));
    QVERIFY(qobject_cast<KsSpinBox*>(objects[6].get()));
    QVERIFY(qobject_cast<KsDoubleSpinBox*>(objects[7].get()));
    QVERIFY(qobject_cast<KsLineEdit*>(objects[8].get()));
    QVERIFY(qobject_cast<KsLabel*>(objects[9].get()));
    QVERIFY(!qobject_cast<KsBitEditor*>(objects[0].get()));
    // tr() translates in the class-name context.
    QCOMPARE(KsComboBox::tr("x"), QCoreApplication::translate("KsComboBox", "x"));

    // Slots other code connects by their signature text.
    QSpinBox indexer;
    QComboBox chooser;
    for (const auto& object : objects) {
        // SIGNAL/SLOT connections are matched by signature text at run time, so a renamed slot
        // would make connect return false.
        if (object->metaObject()->indexOfSlot("IndexerValueChanged(int)") >= 0) {
            QVERIFY(connect(&indexer, SIGNAL(valueChanged(int)), object.get(), SLOT(IndexerValueChanged(int))));
        }
    }
    // Object 9 is the label, and object 4 is the combo box.
    QVERIFY(connect(&chooser, SIGNAL(currentIndexChanged(int)), objects[9].get(), SLOT(IndexerValueChanged(int))));
    QVERIFY(connect(&chooser, SIGNAL(currentIndexChanged(int)), objects[4].get(),
                    SLOT(ThisCurrentIndexChanged(int))));
    QVERIFY(connect(&indexer, SIGNAL(valueChanged(int)), objects[6].get(), SLOT(ThisValueChanged())));
    QVERIFY(connect(&indexer, SIGNAL(valueChanged(int)), objects[7].get(), SLOT(ThisValueChanged())));
    QVERIFY(connect(&indexer, SIGNAL(valueChanged(int)), objects[0].get(), SLOT(ThisStateChanged())));
    QVERIFY(connect(&indexer, SIGNAL(valueChanged(int)), objects[1].get(), SLOT(ThisStateChanged())));
    // Checks the slot exists on every type except the radio button, the line edit and the label.
    for (int i : {0, 1, 2, 4, 5, 6, 7}) {
        QVERIFY2(objects[i]->metaObject()->indexOfSlot("IndexerValueChanged(int)") >= 0,
                 objects[i]->metaObject()->className());
    }
    // The radio button's refresh and toggle handler are plain functions.
    QCOMPARE(objects[3]->metaObject()->methodCount(), QRadioButton::staticMetaObject.methodCount());
}

// Supplies main(). The .moc include compiles the meta-object code for the Q_OBJECT class declared
// here.
QTEST_MAIN(KsPropertyBindingTest)
#include "KsPropertyBindingTest.moc"
