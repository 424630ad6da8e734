#pragma once

#include <memory>

class Encoder;
class FileChooser;
class Marquee;
class MessageBox;
class OnTopControl;
class PlayerEngine;
class QWidget;
class TagReader;
class TrayControl;

// Creates the components a window places on itself. The application's factory
// hands out the real ones; tests hand in fakes.
class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;

    virtual std::unique_ptr<PlayerEngine> createPlayerEngine() = 0;
    virtual std::unique_ptr<TrayControl> createTrayControl() = 0;
    virtual std::unique_ptr<TagReader> createTagReader() = 0;
    // The marquee is a widget: it becomes a child of `parent`.
    virtual Marquee *createMarquee(QWidget *parent) = 0;
    virtual std::unique_ptr<OnTopControl> createOnTopControl() = 0;
    virtual std::unique_ptr<FileChooser> createFileChooser(QWidget *dialogParent) = 0;
    virtual std::unique_ptr<Encoder> createEncoder() = 0;
    // A message box modal over `parent`.
    virtual std::unique_ptr<MessageBox> createMessageBox(QWidget *parent) = 0;
};
