#pragma once
// Utils::Version: a three-part version number (major.minor.build) with a
// packed 32-bit form, a text form and comparisons.
//
// Thread: any (a value). Parsing raises std::runtime_error.

#include <cstdint>
#include <string>

namespace Utils {

class Version
{
public:
    Version() = default;
    Version(int32_t major, int32_t minor, int32_t build) : m_major(major), m_minor(minor), m_build(build) {}
    // From the packed form: major in the top 8 bits, minor in the next 8,
    // build in the low 16.
    explicit Version(uint32_t packed);
    // From "major.minor.build"; a single trailing dot is accepted. Raises
    // std::runtime_error "Wrong format of version string" for an empty text
    // or a count of parts other than three, and "Version string is
    // malformed" for an empty part. A part without leading digits reads as 0.
    explicit Version(const std::string& text);

    Version(const Version&) = default;
    Version& operator=(const Version&) = default;
    virtual ~Version() = default;

    int32_t major() const noexcept { return m_major; }
    int32_t minor() const noexcept { return m_minor; }
    int32_t build() const noexcept { return m_build; }

    // (major << 24) + (minor << 16) + build in 32 bits: parts beyond their
    // field spill into the neighbour, as the stored packed values expect.
    uint32_t packed() const noexcept;
    // "major.minor.build".
    std::string toString() const;

    bool isLess(const Version& other) const noexcept;
    // As isLess, over major and minor only.
    bool isLessMajorMinor(const Version& other) const noexcept;
    bool isEqual(const Version& other) const noexcept;
    bool isDifferent(const Version& other) const noexcept { return !isEqual(other); }
    // Different, and not older in major.minor: a build-only difference
    // counts either way.
    bool isDifferentNotOlder(const Version& other) const noexcept
    {
        return isDifferent(other) && !isLessMajorMinor(other);
    }

private:
    int32_t m_major = 0;
    int32_t m_minor = 0;
    int32_t m_build = 0;
};

} // namespace Utils
