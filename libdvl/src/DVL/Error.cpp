/*
 * Builds failure records from a plain type, a service error or a request's progress status.
 */
#include "DVL/Error.h"

#include "DVL/ProgressStatus.h"

namespace DVL {

Error::Error(uint32_t errorType) : type(errorType) {}

Error::Error(const ZWT::PKT::Error::Record& record)
    : type(SERVER_ERROR), kind(3), code(record.code), message(record.message.toString())
{
}

Error2::Error2(const ProgressStatus& status) : message(status.text), detail(status.detail)
{
    if (status.code == ProgressStatus::kAbortedCode) {
        kind = 1;
        code = ProgressStatus::kAbortedCode;
        return;
    }
    // With the mark 0x800000 cleared, 0x800001 becomes code 1 and kind 4, and 0x800002 becomes
    // code 2 and kind 5.
    code = status.code & ~ProgressStatus::kServerCodeMark;
    kind = code == 1 ? 4 : 5;
}

} // namespace DVL
