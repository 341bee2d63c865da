#include "server/console/qt_main_thread.h"

#include <QMetaObject>
#include <QtGlobal>

#include <exception>

namespace orvalis {

QtMainThread::QtMainThread() : MainThreadQueue(false), receiver_(std::make_unique<QObject>()) {}

QtMainThread::~QtMainThread() { SetAcceptsCalls(false); }

void QtMainThread::CallQueued() {
    if (drain_posted_.exchange(true)) return;
    // A queued invocation never blocks the poster; the receiver lives in the
    // main thread, so Drain runs there.
    QMetaObject::invokeMethod(receiver_.get(), [this] { Drain(); }, Qt::QueuedConnection);
}

void QtMainThread::Drain() {
    // Cleared before the queue is read: a call queued from now on posts
    // another invocation rather than wait for one that has already looked.
    drain_posted_.store(false);
    RunQueuedCalls();
}

void QtMainThread::PostedCallFailed(std::exception_ptr failure) {
    // A posted call has nobody to report to; it must not take the event loop
    // down with it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        qWarning("orvalis: a call handed to the main thread failed: %s", e.what());
    } catch (...) {
        qWarning("orvalis: a call handed to the main thread failed");
    }
}

}  // namespace orvalis
