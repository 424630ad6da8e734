#pragma once

#include <QString>

// The file chooser (`CommonDialog1`, ...): a modal open-file dialog and the path it holds.
//
// The filter has the form "Description|*.ext|Description|*.*". The path is empty
// when the chooser is created, replaced when the user confirms a file and kept
// as it was when the user cancels.
class FileChooser {
public:
    virtual ~FileChooser() = default;

    virtual void setFilter(const QString &filter) = 0;
    virtual QString Filter() const = 0;
    // Shows the dialog and returns when the user has closed it.
    virtual void ShowOpen() = 0;
    virtual QString FileName() const = 0;
};
