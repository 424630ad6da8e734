/*
 * Words file messages alike: a path quoted with native separators, an errno as strerror's text,
 * alone or inside the unreadable-file clause.
 */
#include "fileio/filetext.h"

#include <QDir>

#include <cstring>

namespace FileText {

QString quoted(const QString &path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString cannotRead(int error)
{
    return QStringLiteral("it cannot be read (%1)").arg(systemReason(error));
}

} // namespace FileText
