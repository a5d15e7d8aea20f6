// The system's clock and time zone (time_helpers.h).
#include <time.h>

#include "foundation/platform/native.h"
#include "foundation/time_helpers.h"

// Reads the wall clock, not a monotonic one, so the result jumps whenever the system time is set.
FILETIME time_system_clock() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return platform::filetime_from_timespec(ts);
}

int64_t time_local_offset(FILETIME t) {
    time_t secs = platform::timespec_from_filetime(t).tv_sec;
    struct tm local;
    // A time that cannot be converted counts as UTC, giving offset 0.
    if (localtime_r(&secs, &local) == nullptr) return 0;
    return static_cast<int64_t>(local.tm_gmtoff);
}
