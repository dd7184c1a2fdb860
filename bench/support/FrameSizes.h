#pragma once

namespace KestroBench {

// A frame of the view benchmarks: mH x mV channels with mPerChannel echoes
// each.
struct FrameSize
{
    unsigned mH;
    unsigned mV;
    unsigned mPerChannel;
};

// The sizes of the benchmark argument 0, 1, 2: S 16 channels x 8 echoes
// (128 echoes), M 256 channels x 4 (1,024), L 64 x 16 channels x 4 (4,096).
inline constexpr FrameSize kFrameSizes[] = {{16, 1, 8}, {256, 1, 4}, {64, 16, 4}};

} // namespace KestroBench
