#pragma once

#include <exception>
#include <string>

namespace KestroException {

// Root of the sensor-access layer's own exceptions. Carries the message it was
// built from and a context text that a caller may attach while the exception
// travels up; what() returns the message, followed by one blank and the
// context when there is one. Thrown by value, caught by reference.
class TxException : public std::exception
{
public:
    explicit TxException(const std::string& aMessage);
    // Takes its message from the cause: the text of a standard exception, or,
    // for an exception of this family, the text it was built from without its
    // context; "Unknown exception" when the cause is a plain std::exception.
    explicit TxException(const std::exception& aCause);
    ~TxException() override;

    TxException(const TxException&) = default;
    TxException& operator=(const TxException&) = default;

    const char* what() const noexcept override;

    // Replaces the context and recomposes the text returned by what().
    void SetContext(const std::string& aContext);

private:
    static std::string MessageOf(const std::exception& aCause);
    void Compose();

    std::string mMessage;
    std::string mContext;
    std::string mText;
};

} // namespace KestroException
