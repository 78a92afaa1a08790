/*
 * Keeps the job tree and makes its nodes on demand. Build and BuildAttributes only reserve empty
 * places and remember the descriptors; ChildAt and AttributeAt fill a place when a lookup reaches
 * it, so a path lookup makes just the nodes along its way. The descriptors are not copied and must
 * outlive the objects built from them. Lists keep an item descriptor instead and stamp out items
 * from it, and a job adds its log intervals, from which it derives the start and end times in the
 * tree.
 */
#include "job/job_object.h"

#include "job/job_message.h"

#include <utility>

namespace {

// No schema name comes near this; longer path components find nothing.
constexpr std::size_t kMaxPathComponent = 199;

// Ten digits hold the largest value, 4294967295. The digits come out lowest first and are then
// copied in reverse; the loop runs at least once, so 0 gives "0".
std::u16string DecimalText(std::uint32_t value) {
    char16_t digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::u16string text;
    text.reserve(n);
    while (n > 0) text.push_back(digits[--n]);
    return text;
}

// baseTime + ms / 1000 as seconds, kept to the low 32 bits (computed unsigned,
// so that no base time can overflow).
std::uint32_t LowSeconds(std::int64_t baseTime, std::uint32_t ms) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(baseTime) + ms / 1000u);
}

}  // namespace

// ---- clsJobObject

clsJobObject::clsJobObject(std::u16string_view name, std::int32_t listFlag) : name_(name), listFlag_(listFlag) {}

clsJobObject::~clsJobObject() {
    // Left to the members, destruction would run in reverse order of declaration, children first;
    // clearing here puts the attributes first.
    attributes_.clear();
    children_.clear();
}

bool clsJobObject::IsModified() const {
    // What is not made yet is as the schema made it: not modified.
    for (const auto& attribute : attributes_) {
        if (attribute && attribute->IsModified()) return true;
    }
    for (const auto& child : children_) {
        // The call is virtual, so a list also reports items added or removed.
        if (child && child->IsModified()) return true;
    }
    return false;
}

void clsJobObject::ClearModified() {
    for (const auto& attribute : attributes_)
        if (attribute) attribute->ClearModified();
    for (const auto& child : children_)
        if (child) child->ClearModified();
}

namespace {

std::unique_ptr<clsJobObject> MakeChild(const JobObjectDescriptor& d) {
    std::unique_ptr<clsJobObject> child;
    if (d.kind == kJobObjectList) child = std::make_unique<clsListObject>(d.name);
    else child = std::make_unique<clsJobObject>(d.name, 0);
    child->BuildAttributes(d.attributes);
    // Build is virtual: a plain object reserves places for its children, a list only notes its
    // item schema. Neither makes grandchildren, so making one child does not unfold the whole
    // schema below it.
    child->Build(d.children);
    return child;
}

// The n-th attribute descriptor that makes an attribute.
const JobAttributeDescriptor* NthMadeAttribute(const JobAttributeDescriptor* d, std::size_t n) {
    // The count drops only at descriptors that make an attribute. With type codes 0, 9 and 1, n =
    // 1 skips the 9 and returns the third descriptor.
    for (; d->name != nullptr; ++d)
        if (clsJobAttribute::CanCreate(d->type) && n-- == 0) return d;
    return nullptr;
}

}  // namespace

void clsJobObject::Build(const JobObjectDescriptor* descriptors) {
    if (descriptors == nullptr) return;
    // Only one descriptor array can be pending, so places still empty from an earlier call must be
    // filled before it is replaced.
    MaterializeChildren();
    std::size_t n = 0;
    for (const JobObjectDescriptor* d = descriptors; d->name != nullptr; ++d) ++n;
    if (n == 0) return;
    pendingChildren_ = descriptors;
    // With two children already present and three descriptors, the base is 2 and the size becomes
    // 5; place 4 then belongs to descriptor 4 - 2 = 2.
    pendingChildrenBase_ = static_cast<std::uint32_t>(children_.size());
    children_.resize(children_.size() + n);
}

void clsJobObject::BuildAttributes(const JobAttributeDescriptor* descriptors) {
    if (descriptors == nullptr) return;
    MaterializeAttributes();
    std::size_t n = 0;
    for (const JobAttributeDescriptor* d = descriptors; d->name != nullptr; ++d)
        if (clsJobAttribute::CanCreate(d->type)) ++n;
    if (n == 0) return;
    pendingAttributes_ = descriptors;
    pendingAttributesBase_ = static_cast<std::uint32_t>(attributes_.size());
    attributes_.resize(attributes_.size() + n);
    // Attributes appended later lie at or beyond this end and have no descriptor. FindAttribute
    // needs the limit to stop walking the descriptors in time.
    pendingAttributesEnd_ = static_cast<std::uint32_t>(attributes_.size());
}

void clsJobObject::MaterializeChildren() const {
    if (pendingChildren_ == nullptr) return;
    // Children appended after the schema's own are already filled, and ChildAt just returns them.
    for (std::size_t i = pendingChildrenBase_; i < children_.size(); ++i) ChildAt(i);
}

void clsJobObject::MaterializeAttributes() const {
    if (pendingAttributes_ == nullptr) return;
    for (std::size_t i = pendingAttributesBase_; i < pendingAttributesEnd_; ++i) AttributeAt(i);
}

// The index must be valid. An empty place is always one reserved by Build, so its descriptor is
// still pending. The child is owned through a pointer, so the address returned stays good when the
// list grows.
clsJobObject* clsJobObject::ChildAt(std::size_t index) const {
    std::unique_ptr<clsJobObject>& slot = children_[index];
    if (!slot) slot = MakeChild(pendingChildren_[index - pendingChildrenBase_]);
    return slot.get();
}

clsJobAttribute* clsJobObject::AttributeAt(std::size_t index) const {
    std::unique_ptr<clsJobAttribute>& slot = attributes_[index];
    if (!slot) {
        // The offset counts places, not descriptors, because descriptors of unknown type got no
        // place.
        const JobAttributeDescriptor* d = NthMadeAttribute(pendingAttributes_, index - pendingAttributesBase_);
        slot = clsJobAttribute::Create(d->name, d->type);
    }
    return slot.get();
}

clsJobAttribute* clsJobObject::AppendAttribute(std::unique_ptr<clsJobAttribute> attribute) {
    if (!attribute) return nullptr;
    attributes_.push_back(std::move(attribute));
    return attributes_.back().get();
}

clsJobObject* clsJobObject::AppendChild(std::unique_ptr<clsJobObject> child) {
    if (!child) return nullptr;
    children_.push_back(std::move(child));
    return children_.back().get();
}

void clsJobObject::DestroyChild(std::int32_t index) {
    // The places after it move: every child is made first.
    MaterializeChildren();
    // After the erase a place no longer matches its descriptor by offset, so the array is dropped.
    // This must come after the children are made, since making them reads it.
    pendingChildren_ = nullptr;
    children_.erase(children_.begin() + index);
}

clsJobAttribute* clsJobObject::GetAttribute(std::int32_t index) const {
    if (index < 0 || index >= GetAttributeCount()) return nullptr;
    return AttributeAt(static_cast<std::size_t>(index));
}

clsJobAttribute* clsJobObject::FindAttribute(std::u16string_view name) const {
    const JobAttributeDescriptor* d = pendingAttributes_;
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        std::u16string_view itsName;
        // Inside the schema's range d moves in step with i, skipping descriptors that have no
        // place. The range holds exactly as many places as there are usable descriptors, so d
        // cannot run past the end mark.
        if (pendingAttributes_ != nullptr && i >= pendingAttributesBase_ && i < pendingAttributesEnd_) {
            while (!clsJobAttribute::CanCreate(d->type)) ++d;
            itsName = d->name;
            ++d;
        }
        if (attributes_[i]) itsName = attributes_[i]->GetName();
        // Names are compared without making anything; only the match is made. With duplicate names
        // the first one wins.
        if (itsName == name) return AttributeAt(i);
    }
    return nullptr;
}

clsJobObject* clsJobObject::GetChild(std::int32_t index) const {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return ChildAt(static_cast<std::size_t>(index));
}

clsJobObject* clsJobObject::FindChild(std::u16string_view name) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        std::u16string_view itsName;
        // A child that exists is asked for its own name, since SetName may have changed it; an
        // unmade one still has the name in its descriptor.
        if (children_[i])
            itsName = children_[i]->GetName();
        else
            itsName = pendingChildren_[i - pendingChildrenBase_].name;
        if (itsName == name) return ChildAt(i);
    }
    return nullptr;
}

// For "ownership/farm_field/name" the slashes at 9 and 20 move start to 10 and then 21, descending
// one object each time; the rest, "name", has no slash and is looked up as an attribute. For
// "name/" the slash at 4 is the last unit, so "name" is again the attribute.
clsJobAttribute* clsJobObject::FindByPath(std::u16string_view path) const {
    const clsJobObject* current = this;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find(u'/', start);
        const std::u16string_view component =
            path.substr(start, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - start);
        if (component.size() > kMaxPathComponent) return nullptr;
        // An object name is a component followed by "/" and at least one more
        // code unit; anything else is the attribute name.
        if (slash == std::u16string_view::npos || slash + 1 >= path.size()) return current->FindAttribute(component);
        current = current->FindChild(component);
        if (current == nullptr) return nullptr;
        start = slash + 1;
    }
}

// ---- clsListObject

clsListObject::clsListObject(std::u16string_view name) : clsJobObject(name, 1) {}

bool clsListObject::IsModified() const {
    // The list needs a flag of its own because a removed item is no longer there to report a
    // change.
    return listModified_ || clsJobObject::IsModified();
}

void clsListObject::ClearModified() {
    listModified_ = false;
    clsJobObject::ClearModified();
}

void clsListObject::Build(const JobObjectDescriptor* descriptors) {
    // Only the pointer is kept, and an array holding nothing but its end mark counts as no schema.
    itemSchema_ = (descriptors != nullptr && descriptors->name != nullptr) ? descriptors : nullptr;
}

clsJobObject* clsListObject::AddItem() {
    if (itemSchema_ == nullptr) ThrowJobError(u"The list %s has no item schema", {GetName()});
    // The item takes its name from the schema, so all items of a list start out with the same name
    // and a search by name reaches the first.
    auto item = std::make_unique<clsJobObject>(itemSchema_->name, 0);
    item->Build(itemSchema_->children);
    item->BuildAttributes(itemSchema_->attributes);
    listModified_ = true;
    return AppendChild(std::move(item));
}

void clsListObject::RemoveItem(std::int32_t index) {
    if (index < 0 || index >= GetChildCount()) return;
    DestroyChild(index);
    listModified_ = true;
}

// ---- clsJob

clsJob::clsJob() : clsJobObject(u"job", 0) {
    Build(GetJobSchemaChildren());
    BuildAttributes(GetJobSchemaAttributes());
}

clsJob::~clsJob() {
    intervals_.clear();
}

void clsJob::AddInterval(std::uint32_t startMs, std::uint32_t endMs, std::int64_t baseTime) {
    // True only for the first interval, because the record is appended at the end of this method.
    // Later intervals leave the start time alone.
    if (intervals_.empty()) {
        if (clsJobAttribute* start = FindByPath(u"actual_data/start_time"))
            start->SetValue(DecimalText(LowSeconds(baseTime, startMs)), true);
    }
    // Fractions of a second are dropped: baseTime 1000 and endMs 2500 give "1002". The checked
    // store also marks the attribute, and so the job, as modified.
    if (clsJobAttribute* end = FindByPath(u"actual_data/end_time"))
        end->SetValue(DecimalText(LowSeconds(baseTime, endMs)), true);
    // Appended last, so an exception from either store leaves no record of the interval.
    intervals_.push_back(clsJobInterval{baseTime, startMs, endMs});
}

const clsJobInterval* clsJob::GetInterval(std::int32_t index) const {
    if (index < 0 || index >= GetIntervalCount()) return nullptr;
    return &intervals_[static_cast<std::size_t>(index)];
}

std::uint32_t clsJob::GetFirstIntervalStart() const {
    // A first interval may itself start at 0, so only GetIntervalCount tells that case from having
    // none.
    return intervals_.empty() ? 0 : intervals_.front().startMs;
}

std::uint32_t clsJob::GetLastIntervalEnd() const {
    // This is the interval added last, which need not have the highest end.
    return intervals_.empty() ? 0 : intervals_.back().endMs;
}
