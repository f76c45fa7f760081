// Plain value properties of the facade's classes.
#pragma once

#include <utility>

// Declares a member with a reader name() and a writer setter(); the member's initialiser,
// if any, follows the macro (KXS_PROPERTY(int, count, setCount) = 0;).
#define KXS_PROPERTY(Type, name, setter)                                                                     \
  public:                                                                                                    \
    const Type& name() const {                                                                               \
        return name##_;                                                                                      \
    }                                                                                                        \
    void setter(Type value) {                                                                                \
        name##_ = std::move(value);                                                                          \
    }                                                                                                        \
                                                                                                             \
  private:                                                                                                   \
    Type name##_
