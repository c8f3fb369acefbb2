/*
 * Raises the flushed mark without a lock, and never lowers it.
 */
#include "WriteStream.h"

void WriteStream::OnDeviceUpTo(uint64_t place)
{
    uint64_t was = m_onDevice.load();
    while (was < place && !m_onDevice.compare_exchange_weak(was, place)) {
    }
}
