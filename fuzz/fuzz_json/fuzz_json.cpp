// Fuzz target: vexa's JSON reader and the publish source built from a data set, then
// the console job file written from that source, as a publish does.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/hresult_error.h"
#include "publisher/job_file.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/json.h"
#include "tools/vexa/host/publish_source.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kryfuzz::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        vexa::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const vexa::JsonError&) {
        return 0;
    }
    const std::string path = kryfuzz::WriteScratch("data.json", data, size).string();
    CComRef<IqePublishSource> source;
    try {
        source = vexa::LoadPublishSource(path);
    } catch (const vexa::Failure&) {
        return 0;
    }
    if (!source) kryfuzz::Fault("a data set that loads gives no source");
    try {
        if (!WriteJobFile(kryfuzz::Wide(kryfuzz::ScratchDir()), source.Get()))
            kryfuzz::Fault("the job file could not be created in the scratch folder");
    } catch (const CHResultError&) {
        // What the host's objects answer (a null object, a failed call) is reported.
    }
    return 0;
}
