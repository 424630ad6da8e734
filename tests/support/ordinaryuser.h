#pragma once

// Root reads and writes every file whatever its mode. While an OrdinaryUser
// lives, a process run as root runs as an ordinary user (nobody), keeping root
// as its saved user to come back to, so that modes mean what they say.
#include <QtGlobal>

#include <unistd.h>

class OrdinaryUser {
public:
    explicit OrdinaryUser(bool wanted = true) : m_active(wanted && geteuid() == 0)
    {
        if (m_active && setresuid(65534, 65534, 0) != 0)
            qFatal("cannot become an ordinary user");
    }
    ~OrdinaryUser()
    {
        if (m_active && setresuid(0, 0, 0) != 0)
            qFatal("cannot become root again");
    }

    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;

private:
    bool m_active;
};
