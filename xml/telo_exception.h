#pragma once
// The exception of the job model and its XML layer. It has no base class and no
// virtual operations: it is thrown by value and copied bitwise. The message holds
// at most 199 code units; longer texts are cut.

#include <cstddef>
#include <string_view>

class CTELOException {
public:
    static constexpr std::size_t kCapacity = 200;

    CTELOException() { message[0] = 0; }
    explicit CTELOException(std::u16string_view text) { SetMessage(text); }

    void SetMessage(std::u16string_view text) {
        std::size_t n = text.size() < kCapacity - 1 ? text.size() : kCapacity - 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (text[i] == 0) { n = i; break; }
            message[i] = text[i];
        }
        message[n] = 0;
    }
    std::u16string_view Message() const { return std::u16string_view(message); }

    char16_t message[kCapacity];
};
