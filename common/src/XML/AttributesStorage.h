#pragma once
// XML::AttributesStorage: the attributes of one start tag.
//
// The parser builds one per start tag and hands it to the listeners, which
// read it during the call with the typed getters. Names are unique (a later
// value for a name replaces the earlier one) and iterate in byte order.
//
// Errors: the getters without a default raise XML::XMLException when the
// name is missing; the numeric and boolean getters raise it for a value that
// is not a number of their kind (also when a default is given: the default
// stands only for a missing name). The exception's type is the source name,
// its line the line of the start tag. Nothing here logs except dump().
//
// Thread: any (a value type). Copying copies everything.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace XML {

class AttributesStorage
{
public:
    // line: where the start tag began; source: the name of the input (null: empty).
    AttributesStorage(int32_t line, const char* source);
    AttributesStorage(const AttributesStorage&) = default;
    AttributesStorage& operator=(const AttributesStorage&) = default;
    virtual ~AttributesStorage() = default;

    void set(std::string name, std::string value);
    bool has(std::string_view name) const;
    // True when the name is present with exactly this value.
    bool equals(std::string_view name, std::string_view value) const;

    // The stored value; raises "Not find attribute:<name>" when missing.
    const std::string& get(std::string_view name) const;
    // The stored value, or def itself when missing (so def must outlive the
    // returned reference).
    const std::string& get(std::string_view name, const std::string& def) const;

    // Decimal, as strtol / strtoul / strtof read it (leading white space and
    // a sign allowed); the whole value must be consumed, an empty value is 0.
    // Values out of range are clamped to the result type, except that
    // getUInt takes "-N" as the 32-bit two's complement (as strtoul does).
    int32_t getInt(std::string_view name) const;
    int32_t getInt(std::string_view name, int32_t def) const;
    uint32_t getUInt(std::string_view name) const;
    uint32_t getUInt(std::string_view name, uint32_t def) const;
    uint64_t getUInt64(std::string_view name) const;
    uint64_t getUInt64(std::string_view name, uint64_t def) const;
    float getFloat(std::string_view name) const;
    float getFloat(std::string_view name, float def) const;

    // True for trueText, false for falseText (byte for byte), else an error.
    bool getBool(std::string_view name, std::string_view trueText, std::string_view falseText) const;
    bool getBool(std::string_view name, std::string_view trueText, std::string_view falseText,
                 bool def) const;

    // Logs every attribute at level DBG.
    void dump() const;
    // Appends " name='escaped value'" for every attribute, in name order.
    void write(std::string& out) const;

    int32_t line() const noexcept { return m_line; }
    const std::string& source() const noexcept { return m_source; }

private:
    const std::string* find(std::string_view name) const;
    [[noreturn]] void raise(std::string message) const;
    [[noreturn]] void raiseBadValue(const char* what, const std::string& value,
                                    std::string_view name) const;

    int32_t toInt(const std::string& value, std::string_view name) const;
    uint32_t toUInt(const std::string& value, std::string_view name) const;
    uint64_t toUInt64(const std::string& value, std::string_view name) const;
    float toFloat(const std::string& value, std::string_view name) const;
    bool toBool(const std::string& value, std::string_view name, std::string_view trueText,
                std::string_view falseText) const;

    std::map<std::string, std::string, std::less<>> m_attributes;
    int32_t m_line;
    std::string m_source;
};

} // namespace XML
