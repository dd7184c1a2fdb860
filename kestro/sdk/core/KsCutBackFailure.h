#pragma once

#include <ios>
#include <string>
#include <system_error>

namespace KestroCore {

// A write that a file refused, after which the file could not be cut back to
// its last whole unit (a document's last whole main section, a record's last
// whole line): it now ends with part of one, which readers take for damage.
// code() is the write's error, CutBackError() the cut-back's.
class KsCutBackFailure : public std::ios_base::failure
{
public:
    KsCutBackFailure(const std::string& aWhat, std::error_code aWriteError, std::error_code aCutBackError);
    ~KsCutBackFailure() override;

    std::error_code CutBackError() const noexcept { return mCutBackError; }

private:
    std::error_code mCutBackError;
};

} // namespace KestroCore
