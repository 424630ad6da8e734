#pragma once

// The StatusNotifierItem's wire format, read as a host reads it.

#include <QByteArray>
#include <QDBusArgument>
#include <QString>

#include <utility>

// A StatusNotifierItem's ToolTip as a host reads it off the wire,
// (sa(iiay)ss): its title and description; the icon and pixmaps are skipped.
inline std::pair<QString, QString> readToolTip(const QDBusArgument &arg)
{
    QString iconName, title, description;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w, h;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> description;
    arg.endStructure();
    return {title, description};
}
