#pragma once

// Shared ownership of a QObject whose last owner may be on any thread.
//
// A QObject must be destroyed on the thread it lives on: its destructor disconnects signals, stops its timers
// and deletes its children, none of which is safe from another thread. A plain shared_ptr deletes the object
// wherever the last reference drops, which for an object handed to a worker can be that worker. The pointers
// made here delete at once when the last reference drops on the object's own thread (as a plain shared_ptr
// would), and otherwise hand the object to its thread to be deleted there.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>
#include <utility>

namespace vornakel {

#if defined(VKL_TSAN)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// Qt hands a posted call to another thread under locks ThreadSanitizer cannot see (futexes in an uninstrumented
// library); these mark that hand-over of the object for it. They do nothing in other builds.
inline void markHandedOver([[maybe_unused]] QObject* object)
{
#if defined(VKL_TSAN)
    __tsan_release(object);
#endif
}
inline void markTakenOver([[maybe_unused]] QObject* object)
{
#if defined(VKL_TSAN)
    __tsan_acquire(object);
#endif
}

// Deletes `object` now if this is its thread (or no application is left to run the deletion later), else posts
// the deletion to its thread.
inline void deleteOnItsThread(QObject* object)
{
    if (!object)
        return;
    QThread* const home = object->thread();
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application || !home || home == QThread::currentThread()) {
        delete object;
    } else if (home == application->thread()) {
        // The application object outlives every post to it, unlike the object, which may not be deleted from
        // within its own queued call.
        markHandedOver(object);
        QMetaObject::invokeMethod(application, [object] {
            markTakenOver(object);
            delete object;
        }, Qt::QueuedConnection);
    } else {
        markHandedOver(object);
        QMetaObject::invokeMethod(object, [object] {
            markTakenOver(object);
            object->deleteLater();
        }, Qt::QueuedConnection);
    }
}

// Takes ownership of a QObject made with `new` that has no parent.
template <typename T>
std::shared_ptr<T> adoptQObjectShared(T* object)
{
    static_assert(std::is_base_of_v<QObject, T>, "for QObjects only; use std::make_shared for other types");
    return std::shared_ptr<T>(object, [](T* doomed) { deleteOnItsThread(doomed); });
}

template <typename T>
std::shared_ptr<T> adoptQObjectShared(std::unique_ptr<T> object)
{
    return adoptQObjectShared(object.release());
}

// std::make_shared for QObjects: the object is made on the calling thread and destroyed on it.
template <typename T, typename... Arguments>
std::shared_ptr<T> makeQObjectShared(Arguments&&... arguments)
{
    return adoptQObjectShared(new T(std::forward<Arguments>(arguments)...));
}

} // namespace vornakel
