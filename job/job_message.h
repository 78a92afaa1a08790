#pragma once
// Message texts of the job model: templates with "%s" markers filled in order.

#include <initializer_list>
#include <string>
#include <string_view>

#include "xml/telo_exception.h"

// Replaces each "%s" of the template by the next argument, in one pass (an
// argument that itself holds "%s" is copied as it is). Missing arguments leave
// the marker out.
std::u16string FormatJobMessage(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// Throws CTELOException with the formatted message (cut to 199 code units).
[[noreturn]] void ThrowJobError(std::u16string_view format, std::initializer_list<std::u16string_view> args);
