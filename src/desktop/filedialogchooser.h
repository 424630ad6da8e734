#pragma once

#include "components/filechooser.h"

#include <QPointer>
#include <QStringList>

class QWidget;

// The file chooser as a file dialog. Its entries show the filter's patterns as
// written ("MP3 Files (*.mp3)"); they match regardless of letter case, so
// "*.WAV" lists "song.wav", and "*.*" lists every file. A name that does not exist yet may
// be typed, so the same dialog chooses files to read and files to write.
class FileDialogChooser final : public FileChooser {
public:
    explicit FileDialogChooser(QWidget *dialogParent = nullptr);

    void setFilter(const QString &filter) override;
    QString Filter() const override;
    void ShowOpen() override;
    QString FileName() const override;

    // "Desc|*.a|Desc|*.*" as the name filters of a file dialog.
    static QStringList toNameFilters(const QString &filter);

private:
    QPointer<QWidget> m_parent;
    QString m_filter;
    QString m_fileName;
};
