#pragma once
// Helpers of the XML layer's tests: a scratch folder, raw file bytes, a
// comparison of trees and the check of a file against an independent parser.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "xml/xml_doc.h"

namespace xmltest {

// A folder of its own per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("kry_xml_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path File(const std::string& name) const { return dir_ / name; }
    std::u16string Path(const std::string& name) const { return File(name).u16string(); }

    void WriteBytes(const std::string& name, const std::string& bytes) const {
        std::ofstream out(File(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string ReadBytes(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
};

// UTF-16 text as UTF-8 bytes (well-formed input only).
inline std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// UTF-16 text as bytes in either byte order, with the byte-order mark.
inline std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// Message of the CTELOException that f raises, or "(no exception)".
template <class F>
std::u16string FailureOf(F&& f) {
    try {
        f();
    } catch (const CTELOException& e) {
        return std::u16string(e.Message());
    }
    return u"(no exception)";
}

// Equal names, values, attributes in order and children in order.
inline ::testing::AssertionResult SameTree(const clsXMLNode* a, const clsXMLNode* b) {
    auto show = [](std::u16string_view s) { return std::string(s.begin(), s.end()); };
    if (!a || !b) {
        if (a == b) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "one node is missing";
    }
    if (a->GetName() != b->GetName() || a->GetValue() != b->GetValue())
        return ::testing::AssertionFailure() << "node " << show(a->GetName()) << " differs from " << show(b->GetName());
    if (a->GetAttributeCount() != b->GetAttributeCount() || a->GetChildCount() != b->GetChildCount())
        return ::testing::AssertionFailure() << "counts differ at " << show(a->GetName());
    for (int i = 0; i < a->GetAttributeCount(); ++i) {
        const clsXMLAttribute* x = a->GetAttribute(i);
        const clsXMLAttribute* y = b->GetAttribute(i);
        if (x->GetName() != y->GetName() || x->GetValue() != y->GetValue())
            return ::testing::AssertionFailure() << "attribute " << show(x->GetName()) << " of "
                                                 << show(a->GetName()) << " differs";
    }
    for (int i = 0; i < a->GetChildCount(); ++i) {
        auto r = SameTree(a->GetChild(i), b->GetChild(i));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// Runs the file through xmllint, a parser that shares no code with ours.
// xmllint is a Linux program: under Wine the check is left to the Linux run of the
// same test (the writer's bytes are the same on both systems), and says so.
inline ::testing::AssertionResult WellFormed(const std::filesystem::path& file) {
#ifdef _WIN32
    std::printf("note: xmllint check of %s skipped: xmllint runs in the Linux build\n", file.string().c_str());
    return ::testing::AssertionSuccess();
#endif
    const std::string command = "/usr/bin/xmllint --noout '" + file.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    if (rc == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint rejects " << file.string() << " (status " << rc << ")";
}

}  // namespace xmltest
