#pragma once

#include "components/componentfactory.h"

// Hands out the real components; the audio ones load the audio module when
// first used.
class RealComponentFactory final : public ComponentFactory {
public:
    std::unique_ptr<PlayerEngine> createPlayerEngine() override;
    std::unique_ptr<TrayControl> createTrayControl() override;
    std::unique_ptr<TagReader> createTagReader() override;
    Marquee *createMarquee(QWidget *parent) override;
    std::unique_ptr<OnTopControl> createOnTopControl() override;
    std::unique_ptr<FileChooser> createFileChooser(QWidget *dialogParent) override;
    std::unique_ptr<Encoder> createEncoder() override;
    std::unique_ptr<MessageBox> createMessageBox(QWidget *parent) override;
};
