#include "DVL/UI/AMessage.h"

#include "DVL/UI/SendRequestWait.h"

namespace DVL::UI {

bool AMessage::takeRequest(const SendMessageRequest& request)
{
    m_scheduledTime = request.scheduledTime;
    const std::string& styles = request.styles();
    if (!styles.empty())
        m_style = ZWT::makeBlob(static_cast<uint32_t>(styles.size()), styles.data());
    if (!request.altText.empty())
        m_altText.assign(request.altText.data(), static_cast<int32_t>(request.altText.size()));
    if (!request.meta.empty())
        m_meta.assign(request.meta.data(), static_cast<int32_t>(request.meta.size()));
    return !request.attachments.empty() && request.transaction != 0;
}

} // namespace DVL::UI
