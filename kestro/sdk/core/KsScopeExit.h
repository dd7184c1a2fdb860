#pragma once

#include <utility>

namespace KestroCore {

// Runs a function when the scope ends, however it ends (the SDK has no Qt for
// qScopeGuard).
template <typename F>
class KsScopeExit
{
public:
    explicit KsScopeExit(F aFunction)
        : mFunction(std::move(aFunction))
    {
    }
    ~KsScopeExit() { mFunction(); }
    KsScopeExit(const KsScopeExit&) = delete;
    KsScopeExit& operator=(const KsScopeExit&) = delete;

private:
    F mFunction;
};

} // namespace KestroCore
