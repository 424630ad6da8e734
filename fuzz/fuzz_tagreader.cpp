// Outside bytes into the tag reader, as the main window's load uses it: name
// the file, read the tag, take both texts. Reading never throws; the file is
// left as it was.
#include "app/realfactory.h"
#include "components/tagreader.h"
#include "fuzzsupport.h"

#include <QCryptographicHash>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    const QString in = path(QStringLiteral("in.mp3"));
    writeInput(in, data, size);

    RealComponentFactory factory;
    std::unique_ptr<TagReader> reader = factory.createTagReader();
    try {
        reader->setTagFileName(in);
        reader->ReadTag();
        const QString a = reader->TagTextA();
        const QString b = reader->TagTextB();
        // Every text must survive the conversions the window makes of it.
        (void)(a + QStringLiteral(" - ") + b).toUtf8();
    } catch (...) {
        fail("the tag reader threw");
    }

    QFile f(in);
    if (!f.open(QIODevice::ReadOnly))
        fail("the input file went away");
    const QByteArray after = f.readAll();
    if (after.size() != qsizetype(size) || (size && std::memcmp(after.constData(), data, size) != 0))
        fail("reading the tag changed the file");
    return 0;
}
