#pragma once

#include <atomic>
#include <cstddef>

namespace KestroTest {

// A result buffer (KsDoubleBuffer or KsBufferStreamer of any frame type)
// that counts its swaps, so that a test can wait until every swapped frame
// was published: a streamer publishes only the newest of frames that come
// faster than its worker.
template <typename B>
class CountingBuffer : public B
{
public:
    void Swap() override
    {
        mSwaps.fetch_add(1);
        B::Swap();
    }

    size_t Swaps() const { return mSwaps.load(); }

private:
    std::atomic<size_t> mSwaps{0};
};

} // namespace KestroTest
