#pragma once

#include <QChildEvent>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace vornakel::test {

// A named widget, action or sheet inside `parent` (a pointer, a smart pointer or an object), found by its object
// name. A missing child fails the running test and gives a null pointer.
template <typename T, typename Parent>
T* child(const Parent& parent, const char* name)
{
    const QObject* object = nullptr;
    if constexpr (std::is_pointer_v<Parent>)
        object = parent;
    else if constexpr (requires { parent.get(); })
        object = parent.get();
    else
        object = &parent;
    T* found = object ? object->template findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!found)
        ADD_FAILURE() << "no child named \"" << name << "\" of the expected type";
    return found;
}

// Calls `shown` with each child of type T that `parent` gets from now on, when the child is polished: once it is
// whole and about to show, which for a sheet run with exec() is already inside its loop. Lives as long as the
// watch object, and never outlives `parent`.
template <typename T>
class ChildWatch : public QObject {
public:
    ChildWatch(QObject* parent, std::function<void(T*)> shown) : QObject(parent), m_shown(std::move(shown))
    {
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::ChildPolished)
            if (auto* found = qobject_cast<T*>(static_cast<QChildEvent*>(event)->child()); found && m_seen.insert(found))
                m_shown(found);
        return false;
    }

private:
    // A child is polished again when its style changes; each is reported once.
    struct Seen {
        std::vector<QPointer<QObject>> objects;
        bool insert(QObject* object)
        {
            for (const QPointer<QObject>& known : objects)
                if (known == object)
                    return false;
            objects.emplace_back(object);
            return true;
        }
    } m_seen;
    std::function<void(T*)> m_shown;
};

} // namespace vornakel::test
