#pragma once
// Utils::assignIfChanged: sets a field of a record read from the service and
// says whether that changed it, so that an update can report what changed.

namespace Utils {

template <class T>
bool assignIfChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace Utils
