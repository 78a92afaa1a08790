#pragma once
// What the XML layer takes for the name of an element or an attribute: one rule
// for the loader and the writer, so that every document that loads saves and
// every document that saves loads back.
//
// expat decides what is read. It knows the name characters of XML 1.0 as the
// fourth edition lists them (Appendix B: the letters, digits, combining
// characters and extenders of Unicode 2.0), none outside the Basic Multilingual
// Plane, so a name with a surrogate pair never loads. Every later edition keeps
// those names. In UTF-16 and ISO-8859-1 documents expat takes three characters
// more, the ordinal indicators U+00AA and U+00BA and the micro sign U+00B5,
// which no edition counts as name characters and which expat refuses in UTF-8.
// The rule here is the fourth edition's: the loader refuses those three like
// any malformed document, whatever the encoding, and the writer refuses every
// name its loader could not read back.

#include <string_view>

// True when name starts with a letter, '_' or ':' and goes on with letters,
// digits, combining characters, extenders, '_', ':', '-' and '.'. Namespace
// prefixes are not looked at: "p:a" and ":" are names. A surrogate, paired or
// not, is never part of a name.
bool IsXMLName(std::u16string_view name);
