/*
 * Builds the voice-message start action on ChatAction and keeps its mode; the sender argument is
 * not stored, and doExec only writes a debug line.
 */
#include "DVL/UI/StandIns/VoiceMessageActions.h"

#include "Log/Log.h"

namespace DVL::UI {

const char VoiceMessageStartAction::NAME[] = "VoiceMessageStartAction";

VoiceMessageStartAction::VoiceMessageStartAction(AChat* chat, VoiceStreamSender*, uint32_t mode)
    : ChatAction(chat, NAME), m_mode(mode)
{
}

void VoiceMessageStartAction::doExec(BaseChat&)
{
    LOG(Log::DBG, "DVL::UI::VoiceMessageStartAction[%p] exec", static_cast<void*>(this));
}

} // namespace DVL::UI
