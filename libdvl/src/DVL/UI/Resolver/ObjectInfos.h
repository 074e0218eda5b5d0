#pragma once
// The object infos of the client model in one include: users, guests,
// chats and the roster entry from which user infos are filled.

#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Resolver/ANetUserInfo.h"
#include "DVL/UI/Resolver/AObjectInfo.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Contacts/UIRosterContactInfo.h"
