#include "platform.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>

namespace pelmora::platform {

QStringView folderSeparators()
{
    return u"\\/"; // Qt's own paths and many users' use the slash
}

QStringView driveMarks()
{
    return u":";
}

void useBinaryStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

double peakMemoryMiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize / 1048576.0;
}

QString designFontFamily()
{
    return QStringLiteral("MS Sans Serif");
}

} // namespace pelmora::platform
