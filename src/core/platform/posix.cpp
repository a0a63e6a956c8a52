#include "platform.h"

#include "core/registry.h"

#include <sys/resource.h>

namespace pelmora {

namespace platform {

QStringView folderSeparators()
{
    return u"/";
}

QStringView driveMarks()
{
    return {};
}

void useBinaryStandardStreams() {}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

QString designFontFamily()
{
    return QString();
}

} // namespace platform

// Without a registry the store keeps its file.
std::unique_ptr<RegistryMedium> openRegistryMedium(const QString &)
{
    return nullptr;
}

} // namespace pelmora
