#pragma once

#include <QString>
#include <QStringList>

// Every call a fake component receives, in order, as "Member" or "Member(args)"
// or "Property=value", prefixed by the component's name on the window.
struct CallLog {
    QStringList calls;

    void add(const QString &entry) { calls << entry; }
    void clear() { calls.clear(); }
    // The calls whose entry starts with one of the given prefixes.
    QStringList only(const QStringList &prefixes) const
    {
        QStringList out;
        for (const QString &c : calls)
            for (const QString &p : prefixes)
                if (c.startsWith(p)) {
                    out << c;
                    break;
                }
        return out;
    }
};
