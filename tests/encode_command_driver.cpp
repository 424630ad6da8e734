// Runs the `encode` command as the command-line program would: `driver IN OUT [options]`.
#include "encode_command.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runEncodeCommand(app.arguments().mid(1));
}
