/*
 * Keeps two marks in a file and moves both forward each time another kStep bytes have gathered
 * behind the later one.
 */
#include "WritebackSteps.h"

#include <cerrno>
#include <fcntl.h>

void WritebackSteps::Start(uint64_t from)
{
    m_pushedUpTo = from;
    m_waitFrom = from;
    m_canPush = true;
}

int WritebackSteps::Written(int fd, uint64_t end)
{
    if (!m_canPush || end - m_pushedUpTo < kStep)
        return 0;
    int failed = ::sync_file_range(fd, static_cast<off64_t>(m_pushedUpTo), static_cast<off64_t>(end - m_pushedUpTo),
                                   SYNC_FILE_RANGE_WRITE);
    // At 16 MiB written, the second 8 MiB are started and the first waited for; the very first
    // push has nothing before it.
    if (failed == 0 && m_pushedUpTo > m_waitFrom)
        failed = ::sync_file_range(fd, static_cast<off64_t>(m_waitFrom), static_cast<off64_t>(m_pushedUpTo - m_waitFrom),
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    const int error = failed == 0 ? 0 : errno;
    m_waitFrom = m_pushedUpTo;
    m_pushedUpTo = end;
    if (error == 0 || !NothingToPush(error))
        return error;
    // Later calls return at once, until Start.
    m_canPush = false;
    return 0;
}

bool WritebackSteps::NothingToPush(int error)
{
    return error == EINVAL || error == ESPIPE || error == ENOSYS;
}
