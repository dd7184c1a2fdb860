#pragma once

#include "ui/core/KestroGlobal.h"

#include <QScopeGuard>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class QWidget;

namespace KestroCore {
class KsProperty;
}

// Checks and error reporting shared by the property-bound widgets. The texts
// are translated by the widget in its own context and handed in with their
// placeholders still open.
class KESTRO_EXPORT KsPropertyBinding
{
public:
    KsPropertyBinding() = delete;

    // The id as the messages show it: lower-case hexadecimal, no leading zeros.
    static QString HexId(uint32_t aId);

    // std::logic_error with aText (%1 = the id) unless the property has the
    // kind; the kind is read under the property's mutex.
    static void CheckKind(const KestroCore::KsProperty& aProperty, uint32_t aKind, const QString& aText);
    // std::logic_error with aText (%1 = the index, %2 = the id) unless the
    // element exists.
    static void CheckIndex(const KestroCore::KsProperty& aProperty, uint64_t aIndex, const QString& aText);
    // The editable feature, read under the property's mutex.
    static bool IsEditable(const KestroCore::KsProperty& aProperty);

    // A check state bound to element aIndex of a bool property, or to bit aBit
    // of that element of a bit-field property; the inversions apply to their
    // own kind only. Both lock the property and throw what it throws.
    // Writes aChecked; another kind is left alone.
    static void WriteCheckState(KestroCore::KsProperty& aProperty, uint64_t aIndex, uint8_t aBit, bool aChecked,
                                bool aBoolInverted = false, bool aBitInverted = false);
    // Nothing for a missing element or another kind.
    static std::optional<bool> ReadCheckState(const KestroCore::KsProperty& aProperty, uint64_t aIndex, uint8_t aBit,
                                              bool aBoolInverted = false, bool aBitInverted = false);

    // Element aIndex of an enum property: its pair position in aPosition
    // (nothing for a value without a pair) and, when aText is given, its
    // text. False, with nothing set, for another kind or a missing element.
    // Locks the property; throws what the property throws.
    static bool ReadEnumValue(const KestroCore::KsProperty& aProperty, uint64_t aIndex,
                              std::optional<size_t>& aPosition, std::string* aText = nullptr);
    // Sets element aIndex of an enum property to the value of pair
    // aPosition; another kind is left alone. Locks the property; throws what
    // the property throws.
    static void WriteEnumPosition(KestroCore::KsProperty& aProperty, uint64_t aIndex, size_t aPosition);

    // A write the property refused: logged in the error log and shown to the
    // operator over the widget.
    static void ReportWriteError(QWidget* aWidget, const std::exception& aError);
    // A write from the widget that keeps its own refresh away: aDisconnect
    // runs first, aConnect on every way out of aWrite. A write the property
    // refused is reported once the refresh is connected again, and then
    // aRefresh shows the property's value.
    template <typename Disconnect, typename Connect, typename Write, typename Refresh>
    static void WriteWithoutRefresh(QWidget* aWidget, Disconnect aDisconnect, Connect aConnect, Write aWrite,
                                    Refresh aRefresh)
    {
        std::exception_ptr failure;
        {
            aDisconnect();
            const auto reconnect = qScopeGuard(aConnect);
            try {
                aWrite();
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                ReportWriteError(aWidget, error);
            }
            aRefresh();
        }
    }

    // A refresh that could not read the property (an element that was never
    // set): logged only, the widget keeps what it showed.
    static void ReportReadError(const std::exception& aError);
};
