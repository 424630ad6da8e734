#pragma once

#include "framework/form.h"

class QGroupBox;
class QLabel;
class QPushButton;

// The conversion chooser: a paragraph about the two utilities and a button for each.
class Form10 final : public Form {
    Q_OBJECT
public:
    explicit Form10(WindowRegistry &registry);

    void Unload() override;

    void Command1_Click(); // "MP3-to-WAV"
    void Command2_Click(); // "WAV-to-MP3"

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QWidget *Line1 = nullptr;
    QWidget *Line2 = nullptr;
    QWidget *Line3 = nullptr;

    static const QString kExplanation;
};
