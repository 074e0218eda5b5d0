/*
 * Anchors the abstract handler's virtual destructor in one source file.
 */
#include "Events/EventHandler.h"

EventHandler::~EventHandler() = default;
