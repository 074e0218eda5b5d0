#pragma once
#include <ostream>

// Something with a text form for an output stream.
class Printable
{
public:
    virtual ~Printable() = default;
    virtual std::ostream& print(std::ostream& os) const = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Printable& p)
{
    return p.print(os);
}
