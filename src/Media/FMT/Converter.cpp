/*
 * Keeps the name and the two formats of a conversion step and logs them when the step is made and
 * destroyed.
 */
#include "Media/FMT/Converter.h"

#include "Log/Log.h"

// The name is kept as a pointer, so it must outlive the converter; a string literal does.
Converter::Converter(const char* name, AudioFormat input, AudioFormat output)
    : m_name(name), m_input(input), m_output(output)
{
    LOG(Log::MA1, "%s[%p]::Converter(%s->%s)", m_name, static_cast<void*>(this), audioFormatName(m_input),
        audioFormatName(m_output));
}

Converter::~Converter()
{
    LOG(Log::MA1, "%s[%p]::~Converter(%s->%s)", m_name, static_cast<void*>(this), audioFormatName(m_input),
        audioFormatName(m_output));
}
