#include "dialogmessagebox.h"

#include "core/apptitle.h"
#include "fixedsizekeeper.h"
#include "fonts.h"

#include <QMessageBox>

DialogMessageBox::DialogMessageBox(QWidget *parent) : m_parent(parent)
{
}

void DialogMessageBox::show(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText);
    // A message box takes a fixed size, as the program's windows have.
    new FixedSizeKeeper(&box);
    Fonts::followScreenScale(&box);
    box.exec();
}
