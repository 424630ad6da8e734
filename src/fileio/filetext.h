#pragma once

#include <QString>

// How every component's messages name a file and a system error, so the
// windows and the companion word them alike.
namespace FileText {

// The path in double quotes, with the platform's separators: the whole path,
// so two files of the same name in different folders are told apart.
QString quoted(const QString &path);

// The system's words for an errno value ("No space left on device").
QString systemReason(int error);

// "it cannot be read (Permission denied)": a file that could not be opened or
// looked at, with the system's words for `error`.
QString cannotRead(int error);

} // namespace FileText
