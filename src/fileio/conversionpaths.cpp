#include "fileio/conversionpaths.h"

#include "fileio/fileidentity.h"
#include "fileio/filetext.h"
#include "fileio/inputfile.h"

#include <QFile>

#include <optional>
#include <unistd.h>

namespace {

// Whether a file can be given the name `path`: the name as it reaches the file
// system reads back as the same text (a lone UTF-16 surrogate, say, does not).
bool nameCanBeMade(const QString &path)
{
    return QFile::decodeName(QFile::encodeName(path)) == path;
}

} // namespace

namespace ConversionPaths {

Problem check(const QString &input, const Output &output)
{
    QString reason;
    const int fd = InputFile::open(input, &reason);
    if (fd < 0)
        return {Fault::Input, reason};
    const std::optional<FileIdentity::Id> inputId = FileIdentity::ofDescriptor(fd);
    ::close(fd);

    const std::optional<FileIdentity::Id> outputId = output.descriptor >= 0
        ? FileIdentity::ofDescriptor(output.descriptor)
        : FileIdentity::ofPath(output.path);
    if (inputId && outputId == inputId)
        return {Fault::OutputIsInput, QStringLiteral("the output file is the input file")};

    if (output.nameLost || (output.descriptor < 0 && !nameCanBeMade(output.path)))
        return {Fault::OutputName,
                QStringLiteral("the output name %1 is not valid UTF-8, so no file of exactly that name "
                               "can be made (choose another name)")
                    .arg(FileText::quoted(output.path))};
    return {};
}

} // namespace ConversionPaths
