#include "copying/CopyRun.h"

namespace vornakel {

void CopyRun::stop(Stop reason)
{
    Stop running = Stop::none;
    m_stop.compare_exchange_strong(running, reason);
}

} // namespace vornakel
