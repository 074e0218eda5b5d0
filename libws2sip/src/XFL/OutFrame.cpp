/*
 * Counts the references to a frame and deletes it with the last.
 */
#include "XFL/OutFrame.h"

namespace XFL {

OutFrame::OutFrame(uint32_t id) : m_id(id) {}

OutFrame::~OutFrame() = default;

void OutFrame::release()
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace XFL
