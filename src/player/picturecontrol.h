#pragma once

#include "framework/pictures.h"

#include <QPixmap>
#include <QWidget>

// A picture on a skinned window: drawn stretched to the control's size or at
// its natural size from the top-left corner, optionally with a single-line
// border, and clickable. Its tooltip doubles as its accessible name. The
// picture is named by its resource ("play.png") and painted from the drawing
// for the screen's device pixel ratio.
class PictureControl : public QWidget {
    Q_OBJECT
public:
    enum class Sizing { Stretch, Natural };

    PictureControl(const QString &name, const QString &pictureName, Sizing sizing, QWidget *parent);

    void setTip(const QString &tip);
    void setBorder(bool on)
    {
        m_border = on;
        update();
    }
    // The drawing the control paints with on its current screen.
    const QPixmap &picture() const { return m_picture.forRatio(devicePixelRatioF()); }
    // True when a routine is bound to Click: the picture works as a button.
    bool hasClickRoutine() const;

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ScaledPicture m_picture;
    Sizing m_sizing;
    bool m_border = false;
    bool m_pressed = false;
};
