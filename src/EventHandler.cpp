/*
 * Defines the defaulted destructor out of line, in this one translation unit.
 */
#include "EventHandler.h"

EventHandler::~EventHandler() = default;
