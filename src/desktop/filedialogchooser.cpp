#include "desktop/filedialogchooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace {

// "*.mp3" becomes "*.[mM][pP]3": the dialog then matches the pattern in any letter case.
QString caseless(const QString &pattern)
{
    QString out;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

} // namespace

FileDialogChooser::FileDialogChooser(QWidget *dialogParent) : m_parent(dialogParent) {}

void FileDialogChooser::setFilter(const QString &filter)
{
    m_filter = filter;
}

QString FileDialogChooser::Filter() const
{
    return m_filter;
}

QString FileDialogChooser::FileName() const
{
    return m_fileName;
}

QStringList FileDialogChooser::toNameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            // "*.*" means every file, also those without a dot in their name.
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : caseless(pattern));
        }
        result << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return result;
}

void FileDialogChooser::ShowOpen()
{
    QFileDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("FileChooserDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(toNameFilters(m_filter));
    if (!m_fileName.isEmpty()) {
        const QFileInfo current(m_fileName);
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty() && !chosen.first().isEmpty())
        m_fileName = chosen.first();
}
