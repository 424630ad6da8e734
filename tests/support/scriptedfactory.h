#pragma once

#include "app/realfactory.h"
#include "fakes/fakes.h"

// The real components, with file choosers answered by the test in place of a
// person: `choosers` in the order the windows create them.
class ScriptedFactory final : public ComponentFactory {
public:
    RealComponentFactory real;
    CallLog log;
    QList<FakeFileChooser *> choosers;

    std::unique_ptr<PlayerEngine> createPlayerEngine() override { return real.createPlayerEngine(); }
    std::unique_ptr<TrayControl> createTrayControl() override { return real.createTrayControl(); }
    std::unique_ptr<TagReader> createTagReader() override { return real.createTagReader(); }
    Marquee *createMarquee(QWidget *parent) override { return real.createMarquee(parent); }
    std::unique_ptr<OnTopControl> createOnTopControl() override { return real.createOnTopControl(); }
    std::unique_ptr<Encoder> createEncoder() override { return real.createEncoder(); }
    std::unique_ptr<MessageBox> createMessageBox(QWidget *parent) override { return real.createMessageBox(parent); }
    std::unique_ptr<FileChooser> createFileChooser(QWidget *) override
    {
        auto c = std::make_unique<FakeFileChooser>(log, QStringLiteral("CommonDialog%1").arg(choosers.size() + 1));
        choosers << c.get();
        return c;
    }
};
