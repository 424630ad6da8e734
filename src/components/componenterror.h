#pragma once

#include "components/interfaceexport.h"

#include <QByteArray>
#include <QString>
#include <exception>

// The error a component member raises where a window routine traps failures.
// It carries a plain-language message meant to be shown to the user as it is.
class VANTOR_AUDIO_INTERFACE ComponentError : public std::exception {
public:
    explicit ComponentError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
