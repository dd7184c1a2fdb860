#pragma once

#include "ui/core/KestroGlobal.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>

// One raw memory access of the debug dock: read or write, memory type,
// address, length, the bytes to write as hexadecimal text, and an option
// byte (bit 0: save to non-volatile memory; the key of the chosen ASIC is
// OR-ed into the same byte). Both tabs of the dock and the command editor
// describe their accesses with it.
struct KESTRO_EXPORT DebugCommand
{
    // The longest access, the range of the length boxes.
    static constexpr uint32_t sMaxLength = 0xFFFF;
    static constexpr uint8_t sUnset = 255;

    // Hexadecimal input of the value fields: an optional "0x" prefix, then
    // hexadecimal digits and whitespace. Built when the library loads.
    static const QRegularExpression sHexInputRegExp;

    QString mName;
    // 1 read, 0 write; any other value: not set.
    uint8_t mRead = sUnset;
    // Memory type code 1 to 5; sUnset: not set.
    uint8_t mMemoryType = sUnset;
    uint64_t mAddress = 0;
    uint32_t mLength = 0;
    QString mValues;
    uint8_t mOptions = 0;

    // The reasons why the command cannot run, one per line; empty when it
    // can. The value problems of a write (odd count of digits, a count that
    // differs from the length, a character that is not hexadecimal) replace
    // the other reasons.
    QString Problems() const;
    // Shows the problems in an error box without parent and returns false;
    // true when there are none.
    bool IsValid() const;

    // The value text without any whitespace and without a leading "0x" or
    // "0X": two hexadecimal digits per byte when the command is valid.
    static QString HexDigits(const QString& aValues);

    bool operator==(const DebugCommand& aOther) const = default;
};
