/*
 * Checks how error reports are handed over through COM's per-thread error slot: setting one shares
 * it, getting one takes it out, and each thread sees only its own. The report helper builds an
 * object and gives the caller one reference; take reads a text field of it and frees the string.
 * Much of the checking rests on the counts returned by Release, so an added or dropped reference
 * changes the expected numbers.
 */
#include <gtest/gtest.h>
#include <thread>

#include "helpers.h"

namespace {

// The new object starts with one reference, QueryInterface adds a second and releasing create
// drops the first, so the caller owns exactly one. A null source leaves that field unset.
IErrorInfo* report(const char16_t* source, const char16_t* description) {
    ICreateErrorInfo* create = nullptr;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(GUID_NULL);
    if (source) create->SetSource(const_cast<LPOLESTR>(KrySysText(source)));
    create->SetDescription(const_cast<LPOLESTR>(KrySysText(description)));
    IErrorInfo* info = nullptr;
    EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    return info;
}

// The getter is a pointer to member, so one helper serves all the text fields. The caller owns the
// BSTR it gets, so the text is copied out before the string is freed.
std::u16string take(HRESULT (STDMETHODCALLTYPE IErrorInfo::*getter)(BSTR*), IErrorInfo* info) {
    BSTR b = nullptr;
    EXPECT_EQ((info->*getter)(&b), S_OK);
    std::u16string out(KryBstrView(b));
    SysFreeString(b);
    return out;
}

TEST(ErrorInfo, ThreadHoldsTheLastReportUntilTaken) {
    IErrorInfo* info = report(u"kryQEL1.QELDescriptions.1", u"Unknown Error");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();  // the thread keeps its own reference

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(take(&IErrorInfo::GetSource, got), u"kryQEL1.QELDescriptions.1");
    EXPECT_EQ(take(&IErrorInfo::GetDescription, got), u"Unknown Error");
    GUID g;
    EXPECT_EQ(got->GetGUID(&g), S_OK);
    EXPECT_EQ(g, GUID_NULL);
    EXPECT_EQ(got->Release(), 0u);  // taken: nothing else held it

    // The pointer starts as a non-null dummy to prove that GetErrorInfo writes null even when it
    // has nothing to give.
    IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);  // taking clears it
    EXPECT_EQ(again, nullptr);
}

TEST(ErrorInfo, UnsetFieldsReadEmptyAndNewReportsReplaceOld) {
    IErrorInfo* first = report(nullptr, u"first");
    IErrorInfo* second = report(nullptr, u"second");
    // The extra reference keeps first alive for counting: two are ours and the slot adds a third.
    // Replacing the report drops that one, so the next Release goes from 2 to 1.
    first->AddRef();
    SetErrorInfo(0, first);
    SetErrorInfo(0, second);
    EXPECT_EQ(first->Release(), 1u);  // only our own reference remains
    first->Release();
    second->Release();

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(take(&IErrorInfo::GetDescription, got), u"second");
    BSTR source = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(got->GetSource(&source), S_OK);
    EXPECT_EQ(source, nullptr);  // never set
    DWORD context = 7;
    EXPECT_EQ(got->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 0u);
    got->Release();

    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
    IErrorInfo* mine = report(nullptr, u"main");
    SetErrorInfo(0, mine);
    mine->Release();
    std::thread other([] {
        IErrorInfo* got = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
        IErrorInfo* theirs = report(nullptr, u"worker");
        SetErrorInfo(0, theirs);  // released when the thread ends
        theirs->Release();
    });
    // Joining first makes sure the worker has set its report and ended before the main thread's
    // slot is read.
    other.join();
    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(take(&IErrorInfo::GetDescription, got), u"main");
    got->Release();
}

}  // namespace
