#pragma once

#include "connection/ElementHeader.h"

namespace KestroConnection {

// The 10-byte element header: id at offset 0, 4-byte count at offset 2, element size at offset 6.
class ElementHeaderV2 : public ElementHeader
{
public:
    static constexpr uint32_t SIZE = 10;

    ElementHeaderV2();
    ~ElementHeaderV2() override;

    uint32_t GetHeaderSize() const override;
    uint32_t GetCount() const override;
    uint32_t GetElementSize() const override;
    void SetCount(uint32_t aCount) override;
    void SetElementSize(uint32_t aElementSize) override;
    uint32_t GetMaxCount() const override;
};

} // namespace KestroConnection
