/*
 * Binds a line edit to element 0 of a text property in both directions. SetProperty checks the
 * kind and reads the text before it drops any earlier binding. It then caps the length at the
 * property's unit size and sets the text with signals blocked, so the initial text is not written
 * back. Each edit is written through WriteWithoutRefresh, which keeps the widget's own refresh
 * detached during the write. Property changes come back through PropertyTextChanged, which
 * replaces the text only when it differs. An optional buddy label placed by SetLayout follows the
 * edit's visibility.
 */
#include "ui/widgets/KsLineEdit.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsTextProperty.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

using KestroCore::KsProperty;
using KestroCore::KsTextProperty;

namespace {

// Element 0 as text (the same reading at binding and at every refresh, so a
// UTF-16 property keeps showing); empty while the property has no element.
QString ElementText(const KsProperty& aProperty)
{
    // The count and the element are read under one lock, so the element cannot disappear between
    // them.
    const auto lock = aProperty.Lock();
    if (aProperty.Count() == 0) {
        return QString();
    }
    return QString::fromStdString(aProperty.GetStringValue(0));
}

} // namespace

KsLineEdit::KsLineEdit(QWidget* aParent)
    : QLineEdit(aParent)
{
    setEnabled(false);
}

KsLineEdit::~KsLineEdit() = default;

void KsLineEdit::SetProperty(KsKCProperty* aProperty)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_TEXT, tr("Property 0x%1 is not a text"));
    // Read before the old binding is dropped, so a throwing read leaves the widget bound as
    // before.
    const QString text = ElementText(*property);

    if (mProperty != nullptr) {
        DisconnectRefresh();
        disconnect(this, &QLineEdit::textChanged, this, &KsLineEdit::ThisValueChanged);
    }
    mProperty = aProperty;
    {
        const QSignalBlocker blocker(this);
        const uint32_t size = property->UnitSize();
        // UnitSize is unsigned; values above INT_MAX are clamped so setMaxLength never gets a
        // negative number. For example, 4000000000 becomes 2147483647.
        setMaxLength(static_cast<int>(std::min<uint32_t>(size, std::numeric_limits<int>::max())));
        setText(text);
    }
    setEnabled(KsPropertyBinding::IsEditable(*property));
    connect(this, &QLineEdit::textChanged, this, &KsLineEdit::ThisValueChanged);
    ConnectRefresh();
}

void KsLineEdit::ConnectRefresh()
{
    connect(mProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsLineEdit::PropertyTextChanged);
}

void KsLineEdit::DisconnectRefresh()
{
    disconnect(mProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
               &KsLineEdit::PropertyTextChanged);
}

void KsLineEdit::SetLayout(QGridLayout* aLayout, int aRow, int aColumn)
{
    // Only works after SetProperty: without a bound property, or with an empty display name, only
    // the line edit is added.
    if (mProperty != nullptr && !mProperty->GetDisplayName().isEmpty()) {
        mBuddy = new QLabel(mProperty->GetDisplayName());
        const KsProperty* property = mProperty->GetSDKConstProperty();
        // The enabled state of the buddy is decided once, here: it needs at least one element and
        // the editable feature.
        mBuddy->setEnabled(property->Count() > 0 && KsPropertyBinding::IsEditable(*property));
        aLayout->addWidget(mBuddy, aRow, aColumn - 1);
    }
    aLayout->addWidget(this, aRow, aColumn);
}

void KsLineEdit::EnableCursorReposition()
{
    connect(
        this, &KsLineEdit::KsClicked, this,
        [this] {
            // Runs directly from the release handler, so the cursor is clamped before any later
            // event.
            if (cursorPosition() > text().length()) {
                setCursorPosition(static_cast<int>(text().length()));
            }
        },
        Qt::DirectConnection);
}

void KsLineEdit::ThisValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    // The line edit does not refresh from its own write, so the cursor and
    // the selection stay where the operator left them.
    KsPropertyBinding::WriteWithoutRefresh(
        this, [this] { DisconnectRefresh(); }, [this] { ConnectRefresh(); },
        [this] {
            // A property that is not a KsTextProperty is skipped without an error.
            auto* textProperty = dynamic_cast<KsTextProperty*>(mProperty->GetSDKProperty());
            if (textProperty == nullptr) {
                return;
            }
            const auto lock = textProperty->Lock();
            // The whole text replaces element 0 as UTF-8.
            textProperty->SetValue(0, text().toUtf8().toStdString());
        },
        [this] { PropertyTextChanged(); });
}

void KsLineEdit::PropertyTextChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    QString value;
    try {
        value = ElementText(*mProperty->GetSDKConstProperty());
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // Equal text is left alone, so the cursor and the selection do not move.
    if (value == text()) {
        return;
    }
    // Blocked so that textChanged does not write the refreshed text back.
    const QSignalBlocker blocker(this);
    setText(value);
}

void KsLineEdit::mouseReleaseEvent(QMouseEvent* /*aEvent*/)
{
    // Only emits the signal; QLineEdit's own release handling is not called.
    emit KsClicked();
}

void KsLineEdit::mouseDoubleClickEvent(QMouseEvent* /*aEvent*/)
{
    emit KsDoubleClicked();
}

void KsLineEdit::showEvent(QShowEvent* aEvent)
{
    // The base handler runs first, and then the buddy label follows the edit.
    QLineEdit::showEvent(aEvent);
    if (mBuddy != nullptr) {
        mBuddy->show();
    }
}

void KsLineEdit::hideEvent(QHideEvent* aEvent)
{
    QLineEdit::hideEvent(aEvent);
    if (mBuddy != nullptr) {
        mBuddy->hide();
    }
}
