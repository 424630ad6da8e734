#pragma once

#include <QString>
#include <QWidget>

// The title marquee (`HZmar`): one line of text scrolling across its box.
class Marquee : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~Marquee() override = default;

    virtual void setMarqueeText(const QString &text) = 0;
    virtual QString MarqueeText() const = 0;
};
