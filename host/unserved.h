#pragma once
// The placeholder positions of a host interface, answered for an implementation.
//
// A host interface declares the positions the module never calls as ReservedN (N the
// position). KryUnserved<I, Self> derives from I and answers every one of them by
// Self::Unserved(iid, "ReservedN"); which positions I has is read off its own
// declaration, so an interface's layout is written once, where it is declared, and an
// implementation states only the calls it serves. Self is the class that derives from
// KryUnserved<I, Self> (directly or further down), as in KryHostObject (host_object.h).

#include <type_traits>

#include "platform/platform.h"

// Positions up to 2 are IUnknown's.
template <class I, class Self>
using KryUnservedUpTo2 = I;

// One layer per position, on top of the layers below it: it overrides ReservedN only
// when the interface has one.
#define KRY_UNSERVED_SLOT(n, below)                                                            \
    template <class Base, class I, class Self, class = void>                                   \
    struct KryUnservedSlot##n : Base {};                                                       \
    template <class Base, class I, class Self>                                                 \
    struct KryUnservedSlot##n<Base, I, Self, std::void_t<decltype(&I::Reserved##n)>> : Base { \
        HRESULT STDMETHODCALLTYPE Reserved##n() override {                                     \
            return static_cast<Self*>(this)->Unserved(KryIidOf<I>(), "Reserved" #n);           \
        }                                                                                      \
    };                                                                                         \
    template <class I, class Self>                                                             \
    using KryUnservedUpTo##n = KryUnservedSlot##n<KryUnservedUpTo##below<I, Self>, I, Self>;

KRY_UNSERVED_SLOT(3, 2)
KRY_UNSERVED_SLOT(4, 3)
KRY_UNSERVED_SLOT(5, 4)
KRY_UNSERVED_SLOT(6, 5)
KRY_UNSERVED_SLOT(7, 6)
KRY_UNSERVED_SLOT(8, 7)
KRY_UNSERVED_SLOT(9, 8)
KRY_UNSERVED_SLOT(10, 9)
KRY_UNSERVED_SLOT(11, 10)
KRY_UNSERVED_SLOT(12, 11)
KRY_UNSERVED_SLOT(13, 12)
KRY_UNSERVED_SLOT(14, 13)
KRY_UNSERVED_SLOT(15, 14)
KRY_UNSERVED_SLOT(16, 15)
KRY_UNSERVED_SLOT(17, 16)
KRY_UNSERVED_SLOT(18, 17)
KRY_UNSERVED_SLOT(19, 18)
KRY_UNSERVED_SLOT(20, 19)
KRY_UNSERVED_SLOT(21, 20)
KRY_UNSERVED_SLOT(22, 21)
KRY_UNSERVED_SLOT(23, 22)
KRY_UNSERVED_SLOT(24, 23)
KRY_UNSERVED_SLOT(25, 24)
KRY_UNSERVED_SLOT(26, 25)
KRY_UNSERVED_SLOT(27, 26)
KRY_UNSERVED_SLOT(28, 27)
KRY_UNSERVED_SLOT(29, 28)
KRY_UNSERVED_SLOT(30, 29)
KRY_UNSERVED_SLOT(31, 30)
KRY_UNSERVED_SLOT(32, 31)
KRY_UNSERVED_SLOT(33, 32)
KRY_UNSERVED_SLOT(34, 33)
KRY_UNSERVED_SLOT(35, 34)
KRY_UNSERVED_SLOT(36, 35)
KRY_UNSERVED_SLOT(37, 36)
KRY_UNSERVED_SLOT(38, 37)
KRY_UNSERVED_SLOT(39, 38)
KRY_UNSERVED_SLOT(40, 39)
KRY_UNSERVED_SLOT(41, 40)
KRY_UNSERVED_SLOT(42, 41)
KRY_UNSERVED_SLOT(43, 42)
KRY_UNSERVED_SLOT(44, 43)
KRY_UNSERVED_SLOT(45, 44)
KRY_UNSERVED_SLOT(46, 45)
KRY_UNSERVED_SLOT(47, 46)
KRY_UNSERVED_SLOT(48, 47)
KRY_UNSERVED_SLOT(49, 48)
KRY_UNSERVED_SLOT(50, 49)
KRY_UNSERVED_SLOT(51, 50)
KRY_UNSERVED_SLOT(52, 51)
KRY_UNSERVED_SLOT(53, 52)
KRY_UNSERVED_SLOT(54, 53)
KRY_UNSERVED_SLOT(55, 54)
KRY_UNSERVED_SLOT(56, 55)
KRY_UNSERVED_SLOT(57, 56)
KRY_UNSERVED_SLOT(58, 57)
KRY_UNSERVED_SLOT(59, 58)
KRY_UNSERVED_SLOT(60, 59)
KRY_UNSERVED_SLOT(61, 60)
KRY_UNSERVED_SLOT(62, 61)
KRY_UNSERVED_SLOT(63, 62)

#undef KRY_UNSERVED_SLOT

// Positions 3 to 63. A placeholder past 63 stays pure, and an implementation of its
// interface does not compile until a layer is added above.
template <class I, class Self>
using KryUnserved = KryUnservedUpTo63<I, Self>;
