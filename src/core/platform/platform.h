#pragma once

// What differs between the platforms, each a function of posix.cpp or
// windows.cpp; nothing else in the program asks which platform it is on.

#include <QString>
#include <QStringView>

namespace pelmora::platform {

// The characters that end a folder name in a path, and those that end a
// drive name (kept with the folder part).
QStringView folderSeparators();
QStringView driveMarks();

// Standard output and error pass bytes as they are (no LF -> CR LF).
void useBinaryStandardStreams();

// The largest resident memory of this process so far, in MiB.
double peakMemoryMiB();

// The face the forms are laid out in where the system has it ("MS Sans
// Serif"), or empty to take the desktop's face.
QString designFontFamily();

} // namespace pelmora::platform
