#pragma once

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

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

} // namespace vornakel::test
