#include "messagebox.h"

#include "core/apptitle.h"
#include "fixedsizekeeper.h"
#include "fonts.h"

#include <QMessageBox>

namespace {

std::function<void(const QString &)> &handler()
{
    static std::function<void(const QString &)> h;
    return h;
}

} // namespace

namespace MessageBox {

void show(QWidget *parent, const QString &text)
{
    if (handler()) {
        handler()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // A message box takes a fixed size, as the program's windows have.
    new FixedSizeKeeper(&box);
    Fonts::followScreenScale(&box);
    box.exec();
}

void setHandler(std::function<void(const QString &)> h)
{
    handler() = std::move(h);
}

} // namespace MessageBox
