#include "desktop/filedialogchooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QWidget>

namespace {

// The patterns of a filter entry "Description (p1 p2)" as the dialog's model is
// to match them: "*.*" means every file, also those without a dot in their
// name. The model matches regardless of letter case.
QStringList matchedPatterns(const QString &entry)
{
    const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
    const QString inside = open < 0 ? QString() : entry.mid(open + 1).chopped(entry.endsWith(QLatin1Char(')')) ? 1 : 0);
    QStringList patterns = inside.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &p : patterns)
        if (p == QLatin1String("*.*"))
            p = QStringLiteral("*");
    return patterns;
}

} // namespace

FileDialogChooser::FileDialogChooser(QWidget *dialogParent) : m_parent(dialogParent)
{
}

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
            patterns << p.trimmed();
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
    // The entries show the patterns as the filter writes them; the files are
    // listed whatever the letter case of their names.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (auto *model = dialog.findChild<QFileSystemModel *>()) {
        const auto match = [model](const QString &entry) {
            if (!entry.isEmpty())
                model->setNameFilters(matchedPatterns(entry));
        };
        // The dialog hands the chosen entry's patterns to its model first, then reports the choice.
        QObject::connect(&dialog, &QFileDialog::filterSelected, model, match);
        match(dialog.selectedNameFilter());
    }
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
