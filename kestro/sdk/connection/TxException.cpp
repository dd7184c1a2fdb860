/*
 * Builds the message directly or from a cause, then composes the text what() returns. Compose runs
 * in each constructor and after each SetContext, so mText never lags behind the context.
 */
#include "connection/TxException.h"

#include <typeinfo>

namespace KestroException {

TxException::TxException(const std::string& aMessage)
    : mMessage(aMessage)
{
    Compose();
}

TxException::TxException(const std::exception& aCause)
    : mMessage(MessageOf(aCause))
{
    Compose();
}

TxException::~TxException() = default;

// The pointer stays valid until the next SetContext or destruction of this exception.
const char* TxException::what() const noexcept
{
    return mText.c_str();
}

void TxException::SetContext(const std::string& aContext)
{
    // Passing this exception's own context skips a self-copy.
    if (&aContext != &mContext) {
        mContext = aContext;
    }
    Compose();
}

std::string TxException::MessageOf(const std::exception& aCause)
{
    // An exception of this family gives its bare message, without its context.
    if (const auto* own = dynamic_cast<const TxException*>(&aCause)) {
        return own->mMessage;
    }
    // A plain std::exception carries no text of its own.
    if (typeid(aCause) == typeid(std::exception)) {
        return "Unknown exception";
    }
    const char* text = aCause.what();
    return text ? std::string(text) : std::string("Unknown exception");
}

void TxException::Compose()
{
    mText = mMessage;
    if (!mContext.empty()) {
        mText += ' ';
        mText += mContext;
    }
}

} // namespace KestroException
