#pragma once

#include <QString>

// What the subsystems need of a text box: its text, read and written. The window plugs its
// QLineEdits in through LineEditTextBox (widgets/widgettextbox.h); tests plug in plain ones.
class TextBox
{
public:
    virtual ~TextBox() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};

// What the subsystems need of a label: a caption to show.
class Label
{
public:
    virtual ~Label() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString &caption) = 0;
    // What a pointer resting on it and a screen reader tell beside the caption.
    virtual QString description() const = 0;
    virtual void setDescription(const QString &description) = 0;
};
