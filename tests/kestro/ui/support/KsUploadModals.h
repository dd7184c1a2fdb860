#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

// Answers the modal windows around an Intel HEX upload of the debug dock in
// order, leaving the upload's own window-modal progress dialog open (a
// general answerer would take it for an unexpected question). mOnProgress,
// when set, runs once the first time the progress dialog is seen, that is
// while the upload runs.
class KsUploadModals : public QObject
{
public:
    using Handler = std::function<void(QWidget*)>;

    KsUploadModals()
    {
        connect(&mTimer, &QTimer::timeout, this, &KsUploadModals::Poll);
        mTimer.start(0);
    }
    void Then(Handler aHandler) { mHandlers.push_back(std::move(aHandler)); }
    int Pending() const { return static_cast<int>(mHandlers.size()); }

    std::function<void(QProgressDialog*)> mOnProgress;
    int mUnexpected = 0;

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
            if (mOnProgress) {
                auto once = std::move(mOnProgress);
                mOnProgress = nullptr;
                once(progress);
            }
            return;
        }
        if (modal == nullptr || (modal == mLast && modal->isVisible()))
            return;
        mLast = modal;
        if (mHandlers.empty()) {
            ++mUnexpected;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        Handler handler = std::move(mHandlers.front());
        mHandlers.pop_front();
        handler(modal);
    }

    QTimer mTimer;
    std::deque<Handler> mHandlers;
    QPointer<QWidget> mLast;
};
