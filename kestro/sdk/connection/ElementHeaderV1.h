#pragma once

#include "connection/ElementHeader.h"

namespace KestroConnection {

// The 8-byte element header: id at offset 0, 2-byte count at offset 2, element size at offset 4.
class ElementHeaderV1 : public ElementHeader
{
public:
    static constexpr uint32_t SIZE = 8;

    ElementHeaderV1();
    ~ElementHeaderV1() override;

    uint32_t GetHeaderSize() const override;
    uint32_t GetCount() const override;
    uint32_t GetElementSize() const override;
    // Keeps the low 16 bits.
    void SetCount(uint32_t aCount) override;
    void SetElementSize(uint32_t aElementSize) override;
    uint32_t GetMaxCount() const override;
};

} // namespace KestroConnection
