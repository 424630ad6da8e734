#pragma once

#include <QPixmap>
#include <QWidget>

// A picture on a skinned window: drawn stretched to the control's size or at
// its natural size from the top-left corner, optionally with a single-line
// border, and clickable. Its tooltip doubles as its accessible name.
class PictureControl : public QWidget {
    Q_OBJECT
public:
    enum class Sizing { Stretch, Natural };

    PictureControl(const QString &name, const QPixmap &picture, Sizing sizing, QWidget *parent);

    void setTip(const QString &tip);
    void setBorder(bool on) { m_border = on; update(); }
    const QPixmap &picture() const { return m_picture; }
    // True when a routine is bound to Click: the picture works as a button.
    bool hasClickRoutine() const;

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_picture;
    Sizing m_sizing;
    bool m_border = false;
    bool m_pressed = false;
};
