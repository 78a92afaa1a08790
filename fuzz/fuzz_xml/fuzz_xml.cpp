// Fuzz target: the input as an XML file, read three ways.
//   - a document: when it loads, it is saved, loaded again and the two trees must be
//     equal;
//   - an attribute map;
//   - a job file: loaded into a fresh job, saved, loaded into another fresh job, and
//     the two job trees must be equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datalog/attribute_map.h"
#include "datalog/sensor_data.h"
#include "fuzz/fuzz_support.h"
#include "job/job_attribute.h"
#include "job/job_object.h"
#include "job/job_xml_persist.h"
#include "xml/telo_exception.h"
#include "xml/xml_doc.h"

namespace {

using kryfuzz::Fault;

// The text of an element that has children, without its blanks. Saving lays such
// an element out with a line end and tabs before each child, and a load keeps that
// layout as text when the element has text of its own: this compares what remains
// (fuzz/fuzz_xml/crashes-found/mixed-content.xml).
std::u16string WithoutBlanks(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') out.push_back(c);
    return out;
}

bool SameValue(const clsXMLNode* x, const clsXMLNode* y) {
    if (x->GetChildCount() == 0) return x->GetValue() == y->GetValue();
    return WithoutBlanks(x->GetValue()) == WithoutBlanks(y->GetValue());
}

// Without recursion: a document may nest deeper than the stack allows.
bool SameTree(const clsXMLNode* a, const clsXMLNode* b) {
    std::vector<std::pair<const clsXMLNode*, const clsXMLNode*>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->GetName() != y->GetName() || !SameValue(x, y)) return false;
        if (x->GetAttributeCount() != y->GetAttributeCount() || x->GetChildCount() != y->GetChildCount()) return false;
        for (int i = 0; i < x->GetAttributeCount(); ++i) {
            const clsXMLAttribute* p = x->GetAttribute(i);
            const clsXMLAttribute* q = y->GetAttribute(i);
            if (p->GetName() != q->GetName() || p->GetValue() != q->GetValue()) return false;
        }
        for (int i = 0; i < x->GetChildCount(); ++i) pending.emplace_back(x->GetChild(i), y->GetChild(i));
    }
    return true;
}

bool SameJob(const clsJobObject& a, const clsJobObject& b) {
    if (a.GetName() != b.GetName() || a.GetAttributeCount() != b.GetAttributeCount() ||
        a.GetChildCount() != b.GetChildCount())
        return false;
    for (std::int32_t i = 0; i < a.GetAttributeCount(); ++i) {
        const clsJobAttribute* p = a.GetAttribute(i);
        const clsJobAttribute* q = b.GetAttribute(i);
        if (p->GetName() != q->GetName() || p->GetValue() != q->GetValue()) return false;
    }
    for (std::int32_t i = 0; i < a.GetChildCount(); ++i)
        if (!SameJob(*a.GetChild(i), *b.GetChild(i))) return false;
    return true;
}

void Document(const std::u16string& path) {
    clsXMLDoc doc;
    try {
        doc.Load(path);
    } catch (const CTELOException&) {
        return;
    }
    if (doc.GetRoot() == nullptr) Fault("a document loaded without a root");
    const std::u16string saved = kryfuzz::Wide(kryfuzz::ScratchFile("saved.xml"));
    try {
        doc.Save(saved);
    } catch (const CTELOException&) {
        Fault("a document that loads does not save");
    }
    clsXMLDoc again;
    try {
        again.Load(saved);
    } catch (const CTELOException&) {
        Fault("a saved document does not load");
    }
    if (again.GetRoot() == nullptr || !SameTree(doc.GetRoot(), again.GetRoot()))
        Fault("a saved document loads back as another tree");
}

void AttributeMap(const std::u16string& path) {
    std::vector<AttributeMapEntry> entries;
    clsSensorData sensors;
    try {
        LoadAttributeMap(path, entries, &sensors);
    } catch (const CTELOException&) {
        if (!entries.empty()) Fault("a failed attribute map load left entries");
    }
}

void JobFile(const std::u16string& path) {
    clsJobXMLPersist persist;
    clsJob job;
    try {
        persist.Load(job, path);
    } catch (const CTELOException&) {
        // What was stored before the failure stays, and is saved as it is.
    }
    const std::u16string saved = kryfuzz::Wide(kryfuzz::ScratchFile("job.xml"));
    clsJob again;
    try {
        persist.Save(job, saved);
    } catch (const CTELOException&) {
        Fault("a job does not save");
    }
    try {
        persist.Load(again, saved);
    } catch (const CTELOException&) {
        Fault("a saved job does not load");
    }
    if (!SameJob(job, again)) Fault("a saved job loads back as another job");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kryfuzz::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string path = kryfuzz::Wide(kryfuzz::WriteScratch("input.xml", data, size));
    Document(path);
    AttributeMap(path);
    JobFile(path);
    return 0;
}
