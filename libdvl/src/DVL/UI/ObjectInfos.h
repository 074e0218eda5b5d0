#pragma once
// The object infos of the client model in one include: users, guests,
// chats and the roster entry from which user infos are filled.

#include "DVL/UI/AChatInfo.h"
#include "DVL/UI/AGuestInfo.h"
#include "DVL/UI/ANetUserInfo.h"
#include "DVL/UI/AObjectInfo.h"
#include "DVL/UI/AUserInfo.h"
#include "DVL/UI/UIRosterContactInfo.h"
