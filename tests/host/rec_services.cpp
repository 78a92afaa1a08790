// Shared services of the recording host: property objects, progress, nodes, the
// unit-of-measure factory and its quantities.

#include "tests/host/rec_objects.h"

namespace rec {

// Searches from the back so that the latest of several entries with one name wins: after adding
// "A" as "1" and then "A" as "2", the result is "2". An absent name gives nullopt, which keeps it
// distinct from an entry whose value is empty.
std::optional<std::u16string> PropertySet::Value(std::u16string_view name) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->name == name) return it->value;
    return std::nullopt;
}

Properties::Properties(std::shared_ptr<HostState> state)
    : Object(std::move(state)), set_(std::make_shared<PropertySet>()) {
    set_->label = Label();
    // The state holds a second reference to the set, so what was added can still be read after
    // this object has been released.
    State().propertySets.push_back(set_);
}

HRESULT Properties::Add(BSTR name, BSTR second, BSTR value, IUnknown** entry) {
    auto call = Begin<IqeProperties>("Add", name, second, value);
    if (!entry) return call.Error(E_POINTER);
    *entry = nullptr;
    if (call.Fails()) return call.Fail();
    // The entry is stored before the Nulls check, so a call told to return a null object still
    // leaves its entry in the set, while a failing call leaves none.
    set_->entries.push_back({std::u16string(KryBstrView(name)), std::u16string(KryBstrView(second)),
                             std::u16string(KryBstrView(value))});
    if (call.Nulls()) return call.Out<IUnknown>(entry, nullptr);
    auto item = Make<Item>(SharedState(), "Property", std::u16string(KryBstrView(name)),
                           std::vector<std::u16string>{std::u16string(KryBstrView(value))});
    return call.Out<IUnknown>(entry, item->Unknown());
}

HRESULT Progress::Begin(LONG kind, DOUBLE minimum, DOUBLE maximum) {
    // The qualified name is needed because Progress::Begin hides the logging Begin inherited from
    // Object.
    auto call = Object::Begin<IqeProgress>("Begin", kind, minimum, maximum);
    if (call.Fails()) return call.Fail();
    begins_.push_back({kind, minimum, maximum});
    return call.Done();
}

HRESULT Progress::Step(DOUBLE position, VARIANT_BOOL* proceed) {
    auto call = Object::Begin<IqeProgress>("Step", position);
    // A position is kept only when the caller passed an out pointer and no failure applies. Out
    // runs in either case and settles the result.
    if (proceed && !call.Fails()) steps_.push_back(position);
    return call.Out(proceed, VARIANT_TRUE);
}

HRESULT Progress::End() {
    auto call = Object::Begin<IqeProgress>("End");
    if (call.Fails()) return call.Fail();
    ++ends_;
    return call.Done();
}

HRESULT Node::get_Name(BSTR* name) { return Begin<IqeNode>("get_Name").Out(name, name_); }

HRESULT Node::get_Level(LONG* level) { return Begin<IqeNode>("get_Level").Out(level, level_); }

HRESULT Node::put_Level(LONG level) {
    auto call = Begin<IqeNode>("put_Level", level);
    if (call.Fails()) return call.Fail();
    level_ = level;
    return call.Done();
}

HRESULT Node::get_Parent(IqeNode** parent) { return Begin<IqeNode>("get_Parent").Out(parent, parent_.Get()); }

HRESULT Node::put_Parent(IqeNode* parent) {
    auto call = Begin<IqeNode>("put_Parent", parent);
    if (call.Fails()) return call.Fail();
    parent_ = CComRef<IqeNode>(parent);
    return call.Done();
}

HRESULT Quantity::put_Unit(LONG unitRef) {
    auto call = Begin<IuvkQuantity>("put_Unit", unitRef);
    if (call.Fails()) return call.Fail();
    // The reference packs two numbers as unit * 1000 + perUnit: 12007 splits into unit 12 and
    // perUnit 7. This only works while perUnit stays below 1000.
    unit_ = unitRef / 1000;
    perUnit_ = unitRef % 1000;
    return call.Done();
}

HRESULT Quantity::put_Value(DOUBLE value) {
    auto call = Begin<IuvkQuantity>("put_Value", value);
    if (call.Fails()) return call.Fail();
    value_ = value;
    // The flag marks that a value was put, which value_ alone could not show when the value is
    // 0.0.
    hasValue_ = true;
    return call.Done();
}

HRESULT Quantity::get_Unit(LONG* unitRef) {
    return Begin<IuvkQuantity>("get_Unit").Out(unitRef, UnitRef(unit_, perUnit_));
}

// Gives NaN for a quantity that is not one of the host's own. NaN compares unequal to everything,
// itself included, so a caller must test for it with std::isnan.
double ValueOf(IuvkQuantity* quantity) {
    Quantity* own = RecordedAs<Quantity>(quantity);
    return own ? own->Value() : std::numeric_limits<double>::quiet_NaN();
}

HRESULT UomFactory::CreateQuantity(LONG unit, LONG perUnit, IuvkQuantity** quantity) {
    auto call = Begin<IuvkUOMFactory>("CreateQuantity", unit, perUnit);
    if (!quantity) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IuvkQuantity>(quantity, nullptr);
    auto made = Make<Quantity>(SharedState(), unit, perUnit);
    return call.Out<IuvkQuantity>(quantity, made.Get());
}

HRESULT UomFactory::CreateUnit(LONG unit, LONG perUnit, IUnknown** unitObject) {
    auto call = Begin<IuvkUOMFactory>("CreateUnit", unit, perUnit);
    if (!unitObject) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IUnknown>(unitObject, nullptr);
    // The unit object is a plain Item that carries both codes as doubles; a double holds each
    // 32-bit LONG exactly.
    auto made = Make<Item>(SharedState(), "Unit", std::u16string(), std::vector<std::u16string>(),
                           std::vector<double>{static_cast<double>(unit), static_cast<double>(perUnit)});
    return call.Out<IUnknown>(unitObject, made->Unknown());
}

}  // namespace rec
