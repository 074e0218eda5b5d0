#pragma once
// DVL::Error: the session failure record the core hands to the listener's
// error notification; DVL::Error2: a request failure built from a progress
// status.
//
// Thread: the owner's; reference counted.

#include "RefObj.h"
#include "ZWT/PKT/SessionPackets.h"

#include <cstdint>
#include <string>

namespace DVL {

struct ProgressStatus;

class Error : public RefObj
{
public:
    static constexpr uint32_t kDefaultCode = 0x10000;
    static constexpr uint32_t SERVER_ERROR = 2;

    // The defaults with the given type.
    explicit Error(uint32_t type);
    // A service error: type 2, kind 3, the record's code and message.
    explicit Error(const ZWT::PKT::Error::Record& record);

    uint32_t type = 0;
    uint32_t kind = 0;
    std::string detail;
    uint32_t code = kDefaultCode;
    std::string message;
    // False when trying again cannot help (the connection's address itself
    // is refused): the client does not reconnect after it.
    bool retryable = true;
};

class Error2 : public RefObj
{
public:
    // Aborted requests (code 0x10004) give kind 1; otherwise the code loses
    // the server-code mark 0x800000 and the kind is 4 for code 1, else 5.
    explicit Error2(const ProgressStatus& status);

    uint32_t kind = 0;
    uint32_t code = 0;
    std::string message;
    std::string detail;
};

} // namespace DVL
