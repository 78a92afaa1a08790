#pragma once
// Job attributes: named text values that know their kind and check a candidate
// value against the kind's rules when asked to. Values read from files are stored
// unchecked; only SetValue with the validate flag runs Validate. Failures are
// raised as CTELOException.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class clsJobAttribute {
public:
    virtual ~clsJobAttribute();

    // With validate true, Validate(text) runs first (a failure leaves the old
    // value and the modified flag as they were) and the modified flag is set.
    // Then the value becomes a copy of text. An empty view stands for absent text.
    virtual void SetValue(std::u16string_view text, bool validate);

    // Throws CTELOException when text breaks one of the attribute's rules:
    // read-only first, then required, then the rules of the kind.
    virtual void Validate(std::u16string_view text) const;

    const std::u16string& GetName() const { return name_; }
    const std::u16string& GetValue() const { return value_; }

    // The schema type code this attribute was created for (kJobAttribute...).
    std::int32_t GetTypeCode() const { return typeCode_; }

    bool IsRequired() const { return required_; }
    bool IsReadOnly() const { return readOnly_; }
    bool IsModified() const { return modified_; }
    void ClearModified() { modified_ = false; }

    // Creates the attribute class of a schema type code with the given name;
    // null for a code outside 0 to 7.
    static std::unique_ptr<clsJobAttribute> Create(std::u16string_view name, std::int32_t typeCode);
    // Whether Create makes an attribute of that type.
    static bool CanCreate(std::int32_t typeCode);

    clsJobAttribute(const clsJobAttribute&) = delete;
    clsJobAttribute& operator=(const clsJobAttribute&) = delete;

protected:
    clsJobAttribute(std::u16string_view name, std::int32_t typeCode);
    void SetRequired(bool required) { required_ = required; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

private:
    std::u16string name_;
    std::u16string value_;
    std::int32_t typeCode_;
    bool required_ = false;
    bool readOnly_ = false;
    bool modified_ = false;
};

// Free text of at most 50 code units.
class clsTextAttribute : public clsJobAttribute {
public:
    explicit clsTextAttribute(std::u16string_view name);
    void Validate(std::u16string_view text) const override;
    std::int32_t GetMaxLength() const { return maxLength_; }

private:
    std::int32_t maxLength_ = 50;
};

// A whole number held as decimal text, at least 0.
class clsLongAttribute : public clsJobAttribute {
public:
    explicit clsLongAttribute(std::u16string_view name);
    void Validate(std::u16string_view text) const override;
    std::int32_t GetMinimum() const { return minimum_; }
    std::int32_t GetMaximum() const { return maximum_; }  // -1: no maximum

    // The text read as a decimal 32-bit integer: leading blanks, an optional
    // sign and the leading digits; no digits read as 0, overflow saturates.
    static std::int32_t ReadValue(std::u16string_view text);

private:
    std::int32_t minimum_ = 0;
    std::int32_t maximum_ = -1;
};

// A real number held as decimal text, at least 0.0. hasLastReading and
// lastReading belong to the datalog parser's summing of counter readings into
// an accumulator total; SetValue clears hasLastReading whenever it stores.
class clsDoubleAttribute : public clsJobAttribute {
public:
    explicit clsDoubleAttribute(std::u16string_view name);
    void SetValue(std::u16string_view text, bool validate) override;
    void Validate(std::u16string_view text) const override;
    double GetMinimum() const { return minimum_; }
    double GetMaximum() const { return maximum_; }  // -1.0: no maximum

    // The text read as a decimal real number: leading blanks, an optional sign,
    // digits with an optional point and exponent; no number reads as 0.0.
    static double ReadValue(std::u16string_view text);

    bool hasLastReading = false;
    double lastReading = 0.0;

private:
    double minimum_ = 0.0;
    double maximum_ = -1.0;
};

// Decimal seconds since 1970-01-01 00:00:00 as an unsigned 32-bit number.
class clsDateAttribute : public clsJobAttribute {
public:
    explicit clsDateAttribute(std::u16string_view name);
};

// One of the values of a schema enumeration (type codes 4 to 7); required.
class clsEnumeratedAttribute : public clsJobAttribute {
public:
    clsEnumeratedAttribute(std::u16string_view name, std::int32_t typeCode);
    void Validate(std::u16string_view text) const override;

    std::int32_t GetEnumCount() const { return static_cast<std::int32_t>(values_.size()); }
    // Throws CTELOException for an index below 0 or not below the count.
    const std::u16string& GetEnumValue(std::int32_t index) const;

private:
    std::vector<std::u16string> values_;
};
