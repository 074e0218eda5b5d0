/*
 * Logs what it is told about an account's favourite chats and keeps nothing; for user data it logs
 * the version and length, and the bytes are not read.
 */
#include "DVL/UI/StandIns/ResolverParts.h"

#include "Log/Log.h"


namespace DVL::UI {

void FavoritesMgr::setFavorite(const UserChatID& chat, bool add)
{
    LOG(Log::DBG, "DVL::UI favourite %s %s", chat.toLogString().c_str(), add ? "add" : "remove");
}

void FavoritesMgr::onUserData(uint64_t version, const char*, uint32_t length)
{
    LOG(Log::DBG, "DVL::UI favourites version %lu, %u bytes", version, length);
}

void FavoritesMgr::onSaveProgress(uint32_t number, uint32_t status)
{
    LOG(Log::DBG, "DVL::UI favourites save %u status %u", number, status);
}

} // namespace DVL::UI
